// Temporary files: the user's temporary directory, files made there under
// a unique name, and their removal.
//
// GetTempPathA names the directory: $TMPDIR when it is set and not empty,
// else /tmp, with a '/' at the end. GetTempFileNameA makes a new empty file
// in a directory under a name no other file has (the prefix, then six
// random characters), readable and writable by its owner alone (mode
// 0600), and hands its name and an open descriptor to the caller, so the
// file is written through the descriptor it was made with, never reopened
// by name. DeleteFileA removes a file by name. TemporaryFile owns such a
// file and removes it when it goes: a temporary file is never left behind,
// whichever way its user ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

// The most characters of a temporary directory's name, its '/' included.
inline constexpr uint32_t kTempPathMaxChars = 1023;

// Writes the temporary directory's name, terminated, into `buffer` of
// `capacity` bytes. Its length; 0 with errno ENAMETOOLONG when it and its
// terminator do not fit (or the name exceeds kTempPathMaxChars), EINVAL
// for a buffer of none.
uint32_t GetTempPathA(uint32_t capacity, char* buffer);

// Makes the file (see above) in `directory` (with or without its final
// '/'). The descriptor, open for reading and writing, with the file's path
// in `*name`; an empty descriptor with errno set when no file can be made.
qvcs::UniqueFd GetTempFileNameA(const char* directory, const char* prefix, std::string* name);

// Removes the file `path`. False with errno set when it cannot.
bool DeleteFileA(const char* path);

namespace qvcs {

// A file made by GetTempFileNameA: its name and, until taken, its open
// descriptor. The file is removed when the owner goes.
class TemporaryFile {
 public:
  TemporaryFile(std::string name, UniqueFd fd) : name_(std::move(name)), fd_(std::move(fd)) {}
  TemporaryFile(TemporaryFile&& other) noexcept
      : name_(std::exchange(other.name_, std::string())), fd_(std::move(other.fd_)) {}
  TemporaryFile& operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
      Remove();
      name_ = std::exchange(other.name_, std::string());
      fd_ = std::move(other.fd_);
    }
    return *this;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { Remove(); }

  const std::string& name() const { return name_; }

  // The descriptor the file was made with, handed over (once).
  UniqueFd TakeDescriptor() { return std::move(fd_); }

 private:
  void Remove() {
    if (!name_.empty()) DeleteFileA(name_.c_str());
  }

  std::string name_;
  UniqueFd fd_;
};

}  // namespace qvcs
