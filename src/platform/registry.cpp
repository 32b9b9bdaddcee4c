/*
 * Looks up a value in an ini file standing in for the registry, reading the file line by line on
 * each call. Section headers set a flag telling whether the following lines belong to the wanted
 * key, and the first matching name inside such a section decides the result.
 */
#include "platform/registry.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

constexpr const char* kDefaultRegistryPath = "/etc/sorvenel/registry.ini";

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string RegistryFilePath() {
  const char* path = std::getenv("SORVENEL_REGISTRY");
  // An empty variable counts as unset.
  return (path != nullptr && *path != '\0') ? path : kDefaultRegistryPath;
}

std::optional<std::string> ReadRegistryString(const char* key, const char* name) {
  if (key == nullptr || name == nullptr) return std::nullopt;
  std::ifstream file(RegistryFilePath(), std::ios::binary);
  if (!file) return std::nullopt;

  bool inKey = false;
  std::string raw;
  while (std::getline(file, raw)) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // Each header sets the flag anew, so a later section ends the key.
      inKey = SameIgnoringCase(line.substr(1, line.size() - 2), key);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inKey || eq == std::string_view::npos) continue;
    if (!SameIgnoringCase(Trim(line.substr(0, eq)), name)) continue;
    const std::string_view value = Trim(line.substr(eq + 1));
    // At most 1023 characters fit with the terminator; a longer value gives none rather than
    // searching further.
    if (value.size() + 1 > kRegistryValueCapacity) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}
