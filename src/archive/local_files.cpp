/*
 * Inspects local files before they are sent. FileSizeOf and FileMayExist use stat on the path.
 * OpenFileSize and ReadFileIntoBuffer seek to the end of an open stream and take ftello, so sizes
 * are 64-bit and not cut at 32 bits.
 */
#include "archive/local_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/logging/log.h"

int64_t FileSizeOf(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct stat status {};
  // S_ISREG rejects directories and devices, whose st_size is not a byte count of file content.
  if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool FileMayExist(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat status {};
  // Only ENOENT or ENOTDIR shows that the file is absent; another error, such as a denied
  // permission, still counts as may-exist.
  return ::stat(path, &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int64_t OpenFileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  // Seeking back to the start is needed so a caller can read the file from its first byte.
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

int64_t ReadFileIntoBuffer(const char* path, uint8_t* destination, int64_t room) {
  if (path == nullptr || path[0] == '\0' || destination == nullptr) return -1;
  UniqueFile file = OpenFile(path, "rb");
  if (!file) {
    LogMessage(1, "Unable to open file %s", path);
    return -1;
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) {
    LogMessage(1, "Unable to seek to end of file %s", path);
    return -1;
  }
  const int64_t size = ftello(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    LogMessage(1, "Unable to seek to end of file %s", path);
    return -1;
  }
  // The file is too large for the buffer: with room 100 and a 150-byte file, 150 comes back and
  // `destination` is left untouched.
  if (size > room) return size;
  // The guard is needed because fread of zero bytes returns 0, which would count as a failure for
  // an empty file.
  if (size > 0 && std::fread(destination, static_cast<std::size_t>(size), 1, file.get()) != 1) {
    LogMessage(1, "Unable to read file %s into buffer", path);
    return -1;
  }
  return size;
}
