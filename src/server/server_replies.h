// Answers of the server role, built as the answer items of a received call.
//
// Replies begin with a reply header item: one 8-byte data item of two
// 32-bit values, least significant byte first (status 2 for success, 3 for
// failure, as a rule) which the client reads as one header. QvCSSendPending
// (server/server_call.h) writes the answer out.
#pragma once

#include <cstdint>

#include "server/server_call.h"

// The longest search text a directory search takes.
inline constexpr int32_t kDirectorySearchTextLimit = 1024;

// Appends the reply header item (first, second). 0, or -1 when it cannot be
// appended.
int32_t AppendReplyHeader(QvCSCall* call, int32_t first, int32_t second);

// Answers (status, 0) and discards what is left of the received request.
// 0, or -1 when the header item cannot be appended.
int32_t SendStatusReply(QvCSCall* call, int32_t status);

// Answers with the file at `path`: the header (2, size) and its bytes as
// one data item; a file that does not open is answered as an empty one,
// (2, 0) alone. With `remove` the file is deleted once read; with
// `discardAfter` the received request is discarded. 0, or -1 when the file
// cannot be loaded (answered with status 3 then).
int32_t SendFileReply(QvCSCall* call, const char* path, bool remove, bool discardAfter);

// Refuses a directory search: reads its search text (`length` bytes, at
// most 1024), reports "Can't directory search under windows yet!" and
// answers status 3. The result of SendStatusReply, or -1 when the text
// cannot be read (the received request is discarded).
int32_t DirectorySearchReply(QvCSCall* call, int32_t length);
