// Failed entries: telling the server that an entry was not added.
//
// The request (message 3078) carries the entry's source name, then the
// length of the reason and the reason, each text with its terminator; the
// header's length field counts the source alone. The reply is the
// logged-on header. Without a source nothing is sent, so a caller may call
// this whatever its settings; a message that cannot be sent changes
// nothing for the caller, which goes on to its own failure path.
#pragma once

#include <cstdint>

#include "protocol/wire.h"

struct QvCSConnection;

// 0 when the server took the message; -1 when it was not sent (a missing or
// empty source or reason, silently; a request that cannot be built, or a
// failed exchange or logged-on check, with their messages).
int32_t QvCSLogFailedEntry(QvCSConnection* connection, const char* source, const char* reason);
