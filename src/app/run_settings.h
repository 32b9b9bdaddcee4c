// The settings of one run, filled from the command line and the ini file.
//
// A plain record: the run clears it to zeros, the option and ini readers
// fill it, the run reads it. Texts are NUL-terminated arrays whose size
// (terminator included) is their capacity; the readers refuse a value that
// does not fit rather than cut it, so a name is never silently shortened.
// The process-wide settings (debug level, text log, -n, -v, -x) live in
// app/logging/settings.h because every layer reads them.
#pragma once

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr std::size_t kSettingsTextCapacity = 1024;
inline constexpr std::size_t kSourceCapacity = 256;
inline constexpr std::size_t kSidCapacity = 32;

// rotation values: the direction fax pages are turned.
inline constexpr int32_t kRotateRight = 1;
inline constexpr int32_t kRotateLeft = 3;

// The rotation that `word` names, compared without regard to case:
// kRotateLeft for `left`, kRotateRight for `right`; any other word keeps
// `current`.
inline int32_t RotationFromWord(const char* word, const char* left, const char* right,
                                int32_t current) {
  if (strcasecmp(word, left) == 0) return kRotateLeft;
  if (strcasecmp(word, right) == 0) return kRotateRight;
  return current;
}

// Copies `value` into a text field when it fits with its terminator;
// otherwise gives false and leaves the field as it was.
template <std::size_t N>
bool SetSettingsText(char (&field)[N], std::string_view value) {
  if (value.size() > N - 1) return false;
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

struct RunSettings {
  char serverName[kSettingsTextCapacity];  // archive server (or login service with -a)
  uint32_t port;
  char tagFile[kSettingsTextCapacity];
  char blobFile[kSettingsTextCapacity];  // a leading '@' names a document list
  char userName[kSettingsTextCapacity];
  char password[kSettingsTextCapacity];
  char ftsFile[kSettingsTextCapacity];       // full-text search file
  char blobTypeName[kSettingsTextCapacity];  // "PCL" unless set
  char lookupTarget[kSettingsTextCapacity];  // "environment:access" for the login service
  int32_t rotation;                          // 0, kRotateRight or kRotateLeft
  int32_t blobType;                          // replaced by the resolved type before use
  int32_t keyOnly;                           // -w: print the session key and stop
  int32_t dFlag;
  uint32_t sessionKey;  // -k: an existing session; 0 means none
  int32_t logoffOnly;   // -q: log sessionKey off and stop
  int32_t typeFromExtension;
  char source[kSourceCapacity];  // entry source name
  int32_t docNumber;
  int32_t docCount;
  char sid[kSidCapacity];                // security identifier for the SID logon
  char relayUrl[kSettingsTextCapacity];  // -H: base URL of the relay
};
