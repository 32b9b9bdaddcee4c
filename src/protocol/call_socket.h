// The socket of a server call: bytes in to the readers, answers out.
//
// A call's readers (connection.h) take their bytes from the reply buffer;
// ReceiveIntoReply fills it from the call's socket with exactly the bytes a
// read still lacks, never more, so the next bytes of the stream (the 8-byte
// message header that the listener receives directly) stay in the socket.
// An answer is built as the call's pending items (its Conversation) and
// written by QvCSSendPending. Every wait is bounded by callTimeoutMs of
// inactivity, so a caller that sends nothing, or stops half-way, costs one
// timeout and no more.
#pragma once

#include <cstddef>
#include <cstdint>

struct QvCSConnection;

// Longest wait, in milliseconds, for a call's next bytes or for the socket
// to take more of an answer. Library-wide; a server sets it before serving.
extern int32_t callTimeoutMs;

// Makes at least `count` bytes unread in the call's reply buffer, receiving
// the missing ones from its socket. 0; -1 when the call holds no socket,
// the peer closed, the wait timed out, or the buffer cannot grow (what did
// arrive stays unread).
int32_t ReceiveIntoReply(QvCSConnection* call, int64_t count);

// Receives exactly `count` bytes from `socket` into `out`. The number of
// bytes received: `count`, or fewer when the peer closed, the wait timed out
// or the receive failed (errno tells; 0 after an orderly close).
std::size_t ReceiveExact(int socket, void* out, std::size_t count);

// Writes the call's pending items to its socket, in order (an integer item
// as its 4 bytes, least significant first; a data item as its bytes), and
// clears them, whatever the outcome. 0, or -1 when the call holds no socket
// or the peer does not take the bytes in time.
int32_t QvCSSendPending(QvCSConnection* call);
