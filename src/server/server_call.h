// The server end of a call: the listener's record, one accepted call's
// record, and the readers and answer builders a server uses on a call.
//
// A call reads its caller's request straight from its socket into the
// reader's own storage: a read receives exactly the bytes it lacks, never
// more, so the bytes that follow (the next request's session key and
// header) stay in the socket for whoever reads next. Bytes put into the
// call's receive buffer ahead of the readers (received earlier, or by a
// test) are read first; discarding drops them. Every wait is bounded by
// callTimeoutMs of silence and by the call's deadline (a server sets one
// per request). A wait for the caller's bytes also ends at once when the
// call's stop descriptor becomes readable, so a server can end its calls
// without touching their sockets from another thread; sending an answer
// does not watch the stop descriptor, so an answer that has been decided
// (a stored document's) still goes out while the call is being stopped.
//
// An answer collects as the call's answer items and is written out by
// QvCSSendPending, as one byte stream.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/unique_fd.h"
#include "protocol/wire.h"

// Longest wait, in milliseconds, for a call's next bytes or for its socket
// to take more of an answer. Library-wide; a server sets it before serving.
extern int32_t callTimeoutMs;

// The numeric text of a peer's address, or "<<unknown>>".
inline constexpr std::size_t kPeerHostCapacity = 1025;
// A call's name: "<IPV6>", or the first 63 characters of its peer's text.
inline constexpr std::size_t kCallNameCapacity = 64;

// A listening socket and the address it is bound to.
struct QvCSListener {
  qvcs::UniqueFd socket;
  sockaddr_storage address = {};
  socklen_t addressLength = 0;
  char host[kPeerHostCapacity] = {};
  int32_t port = 0;
};

// One item of an answer: an integer, or a run of bytes it owns.
struct AnswerItem {
  bool isData = false;
  int32_t value = 0;
  std::vector<uint8_t> bytes;
};

struct QvCSCall {
  qvcs::UniqueFd socket;
  // Not owned; -1 for none. Readable: every wait for bytes of the call
  // ends.
  int stopFd = -1;
  // No wait of the call lasts beyond this moment (ETIMEDOUT).
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  sockaddr_storage peerAddress = {};
  socklen_t peerAddressLength = 0;
  char peerHost[kPeerHostCapacity] = {};
  char hostName[kCallNameCapacity] = {};
  std::time_t callTime = 0;
  uint32_t sessionKey = 0;  // the first value of the request being served
  // Bytes of the request held ahead of the readers: [receivedPosition, end).
  std::vector<uint8_t> received;
  std::size_t receivedPosition = 0;
  std::vector<AnswerItem> answer;
};

// Reads one value, `count` bytes, or a header of two values from the call:
// the bytes held ahead first, then the socket. 0, or -1 for a call or
// output of none, a negative count, or bytes that do not come in time
// (errno ETIMEDOUT), a caller that closed (errno 0), a stop (ECANCELED) or
// a failed receive; the bytes that did come stay held for the next read.
// A header whose second value is missing leaves its first consumed.
int32_t QvCSReadInt(QvCSCall* call, int32_t* value);
int32_t QvCSReadData(QvCSCall* call, void* out, int32_t count);
int32_t QvCSReadHeader(QvCSCall* call, QvCSHeader* header);

// Drops what is held of the request being served. 0, or -1 for none.
int32_t QvCSDiscardReply(QvCSCall* call);

// Holds `count` bytes as received ahead of the readers.
void QvCSHoldReceived(QvCSCall* call, const void* bytes, std::size_t count);

// The bytes held ahead of the readers.
std::size_t QvCSHeldBytes(const QvCSCall* call);

// Receives exactly `count` bytes from the call's socket into `out`, waiting
// as the readers do. The number received: `count`, or fewer (errno tells:
// ETIMEDOUT, ECANCELED, 0 after an orderly close, or the receive's error).
std::size_t QvCSReceiveExact(QvCSCall* call, void* out, std::size_t count);

// Append to the answer: an integer item, a copy of `count` bytes (bytes of
// none append nothing; zero bytes an empty item), or a block taken over.
// 0, or -1 (a call of none, or no memory).
int32_t QvCSSendInt(QvCSCall* call, int32_t value);
int32_t QvCSSendData(QvCSCall* call, const void* bytes, std::size_t count);
int32_t QvCSSendData(QvCSCall* call, std::vector<uint8_t>&& block);

// Writes the answer to the call's socket as one byte stream and clears it,
// whatever the outcome. 0, or -1 when the call holds no socket or the peer
// does not take the bytes in time.
int32_t QvCSSendPending(QvCSCall* call);
