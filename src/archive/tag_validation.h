// Tag validation on the server: the lookup request (3052) and its report.
//
// The tag text and its terminator travel scrambled under kLookupKey, which
// the request also carries ahead of the text's length. The server answers
// the logged-on header and (status, length): status 2 is followed by a
// report of that length, scrambled under the same key, which is
// unscrambled and copied unchanged, byte for byte, to standard output and
// to the text log of option -l (no line end added). Status 6000 is told
// apart from every other.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/wire.h"

struct QvCSConnection;

// Results besides 0 and -1.
inline constexpr int32_t kValidateStatus6000 = -2;  // the server answered 6000
inline constexpr int32_t kValidateNoConnection = -2;
inline constexpr int32_t kValidateNoTagFile = -3;  // none named
inline constexpr int32_t kValidateCannotOpen = -4;
inline constexpr int32_t kValidateNoBuffer = -5;
inline constexpr int32_t kValidateUnreadable = -6;  // not read whole, empty or too large

// Sends `text` for validation with `lengthField` in the header and prints
// the report. 0 printed; kValidateStatus6000; -1 any other failure (no or
// empty text, a failed send, no report).
int32_t QvCSServerValidate(QvCSConnection* connection, const char* text, int32_t lengthField);

// Validates the tag file at `tagPath`. 0 validated; kValidateNoConnection,
// kValidateNoTagFile, kValidateCannotOpen, kValidateNoBuffer,
// kValidateUnreadable; else the negative result of QvCSServerValidate
// ("Error during call to QvCSServerValidate").
int32_t QvCSValidateTagFile(QvCSConnection* connection, const char* tagPath);

// The next `count` bytes of the reply, in a buffer of their own; the rest
// of the reply discarded when `discardAfter` is set. None for a count of 0
// (silently, the reply untouched), or after a report: bytes that cannot be
// held ("Cannot allocate %d byte': WinErr %d") or are not all in the reply
// ("Cannot read buffer from server"), which are checked before anything is
// allocated; the reply is discarded then.
std::optional<std::vector<uint8_t>> ReadReplyBuffer(QvCSConnection* connection, int32_t count,
                                                    bool discardAfter);
