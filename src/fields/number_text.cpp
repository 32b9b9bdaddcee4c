/*
 * Text tests and number conversions over C strings and string views: strict integer parsing,
 * whole-text strtod checks, blank tests and trimming. Each reports failure by 0 or an empty
 * optional rather than by an error.
 */
#include "fields/number_text.h"

#include <cstdlib>

#include "platform/numeric.h"

int32_t ParseIntStrict(const char* text) {
  if (text == nullptr) return 0;
  // The sign is skipped only for the digit scan; Atoi32 still sees it. A lone "-" leaves nothing
  // to scan and so reaches Atoi32 as is.
  const char* p = text + (*text == '-' ? 1 : 0);
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
  }
  // Only a sign and digits are left, which Atoi32 reads with saturation.
  return Atoi32(text);
}

int32_t IsNumberText(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  std::strtod(text, &end);
  return *end == '\0' ? 1 : 0;
}

namespace qvcs {

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

std::string_view TrimSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<double> RealOf(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // end == text refuses "" and any text strtod cannot begin to read. Trailing white space is then
  // allowed, so "2.5 \n" gives 2.5.
  if (end == text || !IsBlank(end)) return std::nullopt;
  return value;
}

}  // namespace qvcs
