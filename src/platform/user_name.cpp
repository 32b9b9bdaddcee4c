/*
 * Reads the effective user's name from the password database into the caller's buffer.
 */
#include "platform/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

bool GetUserNameA(char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) {
    errno = EINVAL;
    return false;
  }
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit, so 1024 bytes are used then.
  std::vector<char> scratch(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  // The record's texts live in the scratch buffer; grow it while too small.
  while ((error = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found)) ==
         ERANGE) {
    scratch.resize(scratch.size() * 2);
  }
  if (error != 0 || found == nullptr) {
    // A user with no entry gives no error code but no record, reported as ENOENT.
    errno = error != 0 ? error : ENOENT;
    return false;
  }
  const std::size_t needed = std::strlen(entry.pw_name) + 1;
  // "root" needs 5 bytes; a smaller size gets 5 back with ERANGE.
  if (needed > *size) {
    *size = static_cast<uint32_t>(needed);
    errno = ERANGE;
    return false;
  }
  std::memcpy(buffer, entry.pw_name, needed);
  *size = static_cast<uint32_t>(needed);
  return true;
}
