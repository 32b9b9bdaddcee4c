// Owning handles for C library files.
#pragma once

#include <cstdio>
#include <memory>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file that is closed when its handle goes out of scope.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with ownership; an empty handle when the file cannot be opened.
inline UniqueFile OpenFile(const char* path, const char* mode) {
  return UniqueFile(path == nullptr ? nullptr : std::fopen(path, mode));
}
