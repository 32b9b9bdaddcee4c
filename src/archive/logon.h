// The session: logon with a password or a SID, and logoff.
//
// A logon answers with a fail reason (read, not interpreted) and a header
// whose second value is the new session key; a key of 0 is a failed logon,
// whatever the header's status says. The key is kept in the connection and
// sent ahead of every later request. The logoff's single header is its
// result: a value of 0 or more ends the session on the connection.
//
// The password travels in a field of exactly 20 bytes: at most 19
// characters, a zero terminator and zero filler, scrambled as a whole under
// kPasswordKey. The key is not sent; the server knows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/connection.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"

// Logs on as `userName` (an empty name is sent as a single zero byte). The
// new session key, also stored in the connection; 0 on any failure,
// without a request for a missing connection, user name or password or an
// empty password.
uint32_t QvCSArchiveLogon(QvCSConnection* connection, const char* userName, const char* password);

// Logs on with a SID text. A connection that holds a session key gives it
// back at once, without a request. The key, or 0 on any failure.
uint32_t QvCSArchiveSIDLogon(QvCSConnection* connection, const char* sid);

// Ends the session `value` names (sent in the header's length field; no
// items follow). The server's result (the header's second value), or -1 on
// a local or transport failure. A result of 0 or more, or a request that
// cannot be begun, clears the connection's session key.
int32_t QvCSArchiveLogoff(QvCSConnection* connection, int32_t value);
