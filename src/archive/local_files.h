// Local files read for an upload: sizes, existence, whole-file reads.
//
// A file travels in a request whole, in one block, and the protocol counts
// its bytes in signed 32-bit fields: kMaxFileBytes is the most a file (or an
// entry holding files) may have. Sizes here are 64-bit so that a larger file
// is seen for what it is and refused by its caller, never cut or wrapped.
#pragma once

#include <cstdint>

#include "platform/file.h"

// The most bytes a file or an entry may hold on the wire.
inline constexpr int64_t kMaxFileBytes = INT32_MAX;

// The size of a regular file from its directory entry; -1 for a path of
// none or empty, one that cannot be examined, or one that is not a regular
// file.
int64_t FileSizeOf(const char* path);

// False only when the file certainly does not exist; true when it exists or
// when the test fails for another reason (the file is then dealt with by
// whoever reads it).
bool FileMayExist(const char* path);

// The size of an open file, by seeking to its end and back to its start;
// -1 when it cannot be taken.
int64_t OpenFileSize(std::FILE* file);

// Reads the whole file at `path` into `destination`, which has room for
// `room` bytes. The number of bytes read; the file's size, without reading,
// when it exceeds `room` (the caller sees the mismatch); -1 for a path of
// none or empty, no destination, or a file that cannot be opened, sought
// or read ("Unable to open file %s", "Unable to seek to end of file %s",
// "Unable to read file %s into buffer", each with the error suffix).
int64_t ReadFileIntoBuffer(const char* path, uint8_t* destination, int64_t room);
