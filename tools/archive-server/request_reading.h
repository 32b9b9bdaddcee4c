// Reading a request's payload on the archive server, and refusing one.
//
// Every length a caller sends is checked against a limit before anything
// is allocated. Payloads (uploads, entries, tag texts) are received into a
// spool (payload_spool.h) in bounded pieces.
#pragma once

#include <cstdint>
#include <string>

#include "archive_service.h"
#include "payload_spool.h"
#include "server/server_call.h"

namespace qvcs::archive_server {

// Answers "not logged on" and ends the call.
RequestOutcome Refuse(QvCSCall* call, std::string why);

// Reads a counted text of `length` bytes (1 to `limit`); the text is its
// bytes up to the first zero. False for a length outside the bounds or
// bytes that do not come.
bool ReadText(QvCSCall* call, int32_t length, int32_t limit, std::string* text);

// A spool for a request's payload, in the context's directory and budget.
PayloadSpool NewSpool(const ServiceContext& context);

}  // namespace qvcs::archive_server
