// Whole files and texts out of a reply, and buffers into files.
//
// These serve requests that fetch files: the bytes arrive in the reply and
// move to the file system in one block. Files are written as raw bytes,
// created or emptied. Every failure is reported once (ReportError) and
// discards the reply, so nothing of it is left for the next request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct QvCSConnection;

// Reads `size` bytes from the reply and writes them to the file at `path`;
// discards the reply afterwards when `discardAfter` is set. The size; 0 for
// a size of 0 (no file is written, the reply is left as it is); -1 on
// failure.
int32_t StoreReplyFile(QvCSConnection* connection, const char* path, int32_t size,
                       bool discardAfter);

// `length` bytes of the reply as a text: the bytes, then a terminator even
// when they hold none (the string's size is `length`). None when the bytes
// cannot be read (silently) or held ("Cannot allocate buffer").
std::optional<std::string> ReadReplyText(QvCSConnection* connection, int32_t length);

// Writes `size` bytes of `buffer` to the file at `path`. The size; 0 for a
// size of 0 (an empty file is left at the path); -1 on failure.
int32_t WriteBufferToFile(QvCSConnection* connection, const char* path, const void* buffer,
                          int32_t size);
