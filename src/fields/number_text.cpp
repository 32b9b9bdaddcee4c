#include "fields/number_text.h"

#include <cstdlib>

#include "platform/numeric.h"

int32_t ParseIntStrict(const char* text) {
  if (text == nullptr) return 0;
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
