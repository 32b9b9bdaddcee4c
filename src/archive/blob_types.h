// Resolving a BLOB type name, locally or by asking the archive server.
//
// QvCSGetBLOBTypeFromName asks the archive server (message 4020) when the
// local table (protocol/blob_type_names.h) gives nothing and the server's
// level is 265 or more. The server answers the logged-on header and then
// (status, value): status 4 means it has no such type, and the value is the
// length of an error text (at most 250 bytes) that follows and is shown to
// the user; any other status gives the type number as the value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/blob_type_names.h"
#include "protocol/wire.h"

struct QvCSConnection;

// The longest error text of a type answer that is read.
inline constexpr std::size_t kBLOBTypeErrorTextLimit = 250;

// QvCSGetBLOBTypeFromName's result when the server could not be asked.
inline constexpr uint32_t kBLOBTypeNotSent = 0xFFFFFFFFu;

// The type for `name`: the local table first, then the server. 0 when the
// type is unknown or asking the server fails in its reply (each failure
// logged, the server's own error text printed as one line);
// kBLOBTypeNotSent when the request cannot be sent or the logged-on check fails.
uint32_t QvCSGetBLOBTypeFromName(QvCSConnection* connection, const char* name);
