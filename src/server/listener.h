// The server end of the protocol: listening, accepting calls, reading the
// framing of each request, and answering the messages it knows itself.
//
// A request arrives as one byte stream: the caller's session key (4 bytes),
// the message header (message id and length, 4 bytes each, little-endian)
// and the payload. The listener reads the key and the header; it answers
// message 1 (connect: the server level and the next server key), 7
// (directory list: refused) and 8 (status: the next server key) itself,
// and hands every other message back with the call's socket positioned at
// its payload, which the owner reads with the call's readers
// (server/server_call.h) before answering into the call's answer items.
// Nothing is written to the socket here: the owner sends the pending items
// after every request (QvCSSendPending), the listener's own answers
// included.
//
// Reports go through ReportError, one per request ("Request at ..." or
// "Request from ...") unless listenerReportsRequests is false. A call
// whose framing cannot be read is closed.
#pragma once

#include <cstdint>
#include <memory>

#include "server/server_call.h"

// The level sent as the first value of the connect answer. Library-wide; a
// server sets it before serving (kDefaultServerProtocolLevel unless set).
extern int32_t serverProtocolLevel;

// Whether every request, and a call's framing that cannot be read, is
// reported (true unless a server turns it down before serving).
extern bool listenerReportsRequests;

// Opens a listening TCP socket on `port` (0: a free one, see
// QvCSListenerPort). Without an address, the IPv6 any address in dual mode
// (IPv4 callers too), or the IPv4 any address where IPv6 is not supported;
// with one, that numeric IPv4 or IPv6 address. The listener, or none after
// a report.
std::unique_ptr<QvCSListener> QvCSListen(int32_t port, int32_t backlog,
                                         const char* address = nullptr);

// The port a listener is bound to.
int32_t QvCSListenerPort(const QvCSListener* listener);

// Results of the accept calls.
inline constexpr int32_t kCallHandled = 0;   // answered here, or failed (socket closed)
inline constexpr int32_t kCallForOwner = 1;  // the header in `header` is the owner's

// Waits up to `seconds` for a caller, accepts it into `call`, and reads its
// first request as QvCSNextRequest does. No caller in time: kCallForOwner
// with message id 9 (kNoCallMessage) in the header.
int32_t QvCSAcceptWait(QvCSListener* listener, QvCSCall* call, QvCSHeader* header, int32_t seconds);

// As QvCSAcceptWait, waiting as long as it takes, and naming the call by its
// peer's address (QvCSAcceptWait names every call "<IPV6>").
int32_t QvCSAccept(QvCSListener* listener, QvCSCall* call, QvCSHeader* header);

// Waits up to `milliseconds` (-1: without end) for a caller and accepts it
// into `call` (socket, peer address and text, time, hostName from the peer
// text), without reading anything. 1 accepted; 0 no caller in time; -1 the
// accept failed (reported).
int32_t QvCSAcceptCall(QvCSListener* listener, QvCSCall* call, int32_t milliseconds);

// Reads the next request of an accepted call: the session key into the
// call's sessionKey, then the 8-byte header straight from the socket, and
// answers messages 1, 7 and 8. A caller that closes before a new request
// is closed quietly; one that stops inside the framing is reported and
// closed. kCallHandled or kCallForOwner.
int32_t QvCSNextRequest(QvCSCall* call, QvCSHeader* header);

// Ends a call after its last answer: the write side is shut down first, so
// the peer reads the answer to its end, and whatever the peer still sends
// is read and dropped until it is quiet for a moment (bounded by
// callTimeoutMs and 1 MiB) before the socket is closed. Closing with unread
// bytes would reset the connection and could destroy the answer in flight.
void QvCSFinishCall(QvCSCall* call);
