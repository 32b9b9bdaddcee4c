// Reading a request's payload on the archive server, and refusing one.
//
// Every length a caller sends is checked against a limit before anything
// is allocated. Large byte runs (uploads, entries) are received straight
// into their one buffer, never through the call's reply buffer, so an
// upload is held once.
#pragma once

#include <cstdint>
#include <string>

#include "archive_service.h"
#include "protocol/connection.h"

// Answers "not logged on" and ends the call.
RequestOutcome Refuse(QvCSConnection* call, std::string why);

// Reads a counted text of `length` bytes (1 to `limit`); the text is its
// bytes up to the first zero. False for a length outside the bounds or
// bytes that do not come.
bool ReadText(QvCSConnection* call, int32_t length, int32_t limit, std::string* text);

// Reads `count` bytes of the payload into `out`: first what the call has
// already received, then the rest from its socket. False when they do not
// come in time.
bool ReadPayload(QvCSConnection* call, uint8_t* out, int64_t count);
