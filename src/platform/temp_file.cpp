/*
 * Implements the temporary-file helpers on top of TMPDIR, mkostemp and unlink, setting errno on
 * each failure path.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

uint32_t GetTempPathA(uint32_t capacity, char* buffer) {
  if (buffer == nullptr) {
    errno = EINVAL;
    return 0;
  }
  const char* set = std::getenv("TMPDIR");
  std::string_view directory = set != nullptr && set[0] != '\0' ? set : "/tmp";
  // The directory is never empty here, so back() is valid; "/tmp" becomes "/tmp/" of length 5,
  // needing capacity 6.
  const bool slash = directory.back() != '/';
  const std::size_t length = directory.size() + (slash ? 1 : 0);
  if (length > kTempPathMaxChars || length + 1 > capacity) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(buffer, directory.data(), directory.size());
  if (slash) buffer[directory.size()] = '/';
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

qvcs::UniqueFd GetTempFileNameA(const char* directory, const char* prefix, std::string* name) {
  if (directory == nullptr || prefix == nullptr || name == nullptr) {
    errno = EINVAL;
    return qvcs::UniqueFd();
  }
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix;
  // mkostemp replaces the six X's with unique characters in place.
  pattern += "XXXXXX";
  // mkostemp creates the file with O_EXCL and mode 0600: the name is new
  // and nobody else can read what is written into it.
  qvcs::UniqueFd fd(mkostemp(pattern.data(), O_CLOEXEC));
  // The name is written only when a file was made.
  if (fd) *name = std::move(pattern);
  return fd;
}

// A null path fails without calling unlink.
bool DeleteFileA(const char* path) { return path != nullptr && unlink(path) == 0; }
