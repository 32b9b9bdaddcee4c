// Reading a request's payload on the archive server, and refusing one.
//
// Every length a caller sends is checked against a limit before anything
// is allocated. Large byte runs (uploads, entries) are received straight
// into their one buffer, so an upload is held once.
#pragma once

#include <cstdint>
#include <string>

#include "archive_service.h"
#include "server/server_call.h"

namespace qvcs::archive_server {

// Answers "not logged on" and ends the call.
RequestOutcome Refuse(QvCSCall* call, std::string why);

// Reads a counted text of `length` bytes (1 to `limit`); the text is its
// bytes up to the first zero. False for a length outside the bounds or
// bytes that do not come.
bool ReadText(QvCSCall* call, int32_t length, int32_t limit, std::string* text);

// Reads `count` bytes of the payload into `out`: first what the call holds
// already, then the rest straight from its socket. False when they do not
// come in time.
bool ReadPayload(QvCSCall* call, uint8_t* out, int64_t count);

}  // namespace qvcs::archive_server
