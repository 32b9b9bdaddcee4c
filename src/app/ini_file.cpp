#include "app/ini_file.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "app/logging/log.h"
#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "archive/blob_types.h"
#include "platform/file.h"
#include "platform/numeric.h"

namespace {

constexpr char kDefaultsSection[] = "DEFAULTS";

// Reads the next line into `line`, without its end. False at the end of the
// file (or on a read error) when no character was read.
bool ReadIniLine(std::FILE* file, std::string& line) {
  line.clear();
  while (line.size() < kIniLineMax) {
    const int c = std::getc(file);
    if (c == EOF) return !line.empty();
    if (c == '\n') return true;
    if (c == '\r') {
      const int next = std::getc(file);
      if (next == '\n') return true;
      if (next != EOF) std::ungetc(next, file);
    }
    line.push_back(static_cast<char>(c));
  }
  return true;
}

// The line's text as the reader sees it: up to a NUL, blanks stripped.
std::string_view LineText(const std::string& line) {
  std::string_view text(line.c_str());
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsSectionHeader(std::string_view text) {
  return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of `key`, or none. A value longer than `limit` is ignored, and
// the refusal logged, rather than cut: a cut name would name something else.
// The default or earlier value stays.
std::optional<std::string> DefaultsValue(std::FILE* file, const char* key, std::size_t limit) {
  std::optional<std::string> value = GetIniValue(file, kDefaultsSection, key);
  if (value && value->size() > limit) {
    LogMessage(0, "ReadIniDefaults: %s value longer than %zu characters, ignored", key, limit);
    return std::nullopt;
  }
  return value;
}

template <std::size_t N>
void ReadText(std::FILE* file, const char* key, char (&field)[N]) {
  if (auto value = DefaultsValue(file, key, std::min(N - 1, kIniValueMax))) {
    SetSettingsText(field, *value);
  }
}

void NameRecordLog(const std::string& name) {
  SetRecordLogName(name);
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) CreateRecordLog(0, kRecordLogDefaultSlots);
}

}  // namespace

void ReadIniDefaults(RunSettings& settings, const char* fileName) {
  SetSettingsText(settings.blobTypeName, "PCL");
  UniqueFile file = OpenFile(fileName, "rb");
  if (!file || FindIniSection(file.get(), kDefaultsSection) != 0) return;
  std::FILE* f = file.get();

  ReadText(f, "USERNAME", settings.userName);
  ReadText(f, "SERVER", settings.serverName);
  ReadText(f, "PASSWORD", settings.password);
  if (auto port = DefaultsValue(f, "PORT", kIniValueMax)) {
    settings.port = static_cast<uint32_t>(Atoi32(port->c_str()));
  }
  if (auto rotation = DefaultsValue(f, "ROTATION", kIniValueMax)) {
    settings.rotation = RotationFromWord(rotation->c_str(), "left", "right", settings.rotation);
  }
  if (auto type = DefaultsValue(f, "BLOBTYPE", kIniValueMax)) {
    // The run resolves the type from its name: BLOBTYPE names it, as -y
    // does (the number alone would be replaced by the default PCL's).
    settings.blobType = static_cast<int32_t>(BLOBTypeFromName(type->c_str()));
    SetSettingsText(settings.blobTypeName, *type);
  }
  if (auto debug = DefaultsValue(f, "DEBUG", kIniValueMax)) debugLevel = Atoi32(debug->c_str());
  ReadText(f, "SOURCE", settings.source);
  if (auto count = DefaultsValue(f, "DOCCOUNT", kIniValueMax)) {
    settings.docCount = Atoi32(count->c_str());
  }
  if (auto logName = DefaultsValue(f, "LOGNAME", kIniValueMax); logName && !logName->empty()) {
    NameRecordLog(*logName);
  }
}

int32_t FindIniSection(std::FILE* file, const char* section) {
  if (file == nullptr || section == nullptr) return -1;
  std::rewind(file);
  std::string line;
  while (ReadIniLine(file, line)) {
    const std::string_view text = LineText(line);
    if (IsSectionHeader(text) && EqualsIgnoringCase(text.substr(1, text.size() - 2), section)) {
      return 0;
    }
  }
  return -1;
}

std::optional<std::string> GetIniValue(std::FILE* file, const char* section, const char* key) {
  if (key == nullptr || FindIniSection(file, section) != 0) return std::nullopt;
  std::string line;
  while (ReadIniLine(file, line)) {
    const std::string_view text = LineText(line);
    if (IsSectionHeader(text)) break;
    if (text.empty() || text.front() == ';') continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || !EqualsIgnoringCase(text.substr(0, equals), key)) {
      continue;
    }
    std::string_view value = text.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}
