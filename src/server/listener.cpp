/*
 * Runs the server side of the request framing: it opens the listening socket, accepts calls, reads
 * each request's session key and header, and answers connect, directory list and status itself.
 * QvCSAcceptCall does the wait and the accept; QvCSAcceptWait and QvCSAccept add the first
 * ReadRequest, and QvCSNextRequest reads later requests on the same call. Answers are only
 * appended to the call's pending reply here. QvCSFinishCall ends a call by shutting down the write
 * side and draining its input. serverProtocolLevel and listenerReportsRequests are shared by every
 * call.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "app/logging/log.h"
#include "app/logging/record_log.h"
#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "server/server_key.h"
#include "server/server_replies.h"
#include "server/socket_address.h"
#include "server/trace_files.h"

int32_t serverProtocolLevel = kDefaultServerProtocolLevel;
bool listenerReportsRequests = true;

namespace {

// What a finishing call still reads from its peer before closing anyway,
// and the silence after which it stops waiting for more.
constexpr std::size_t kFinishDrainLimit = 1 << 20;
// kFinishQuietMs is the longest single poll in the drain loop, so a peer that stays silent for 200
// ms ends the drain before callTimeoutMs runs out.
constexpr int kFinishQuietMs = 200;

// Both directions are shut down before the descriptor is released, so the peer sees the end at
// once; a call without a socket is left as it is.
void CloseSocket(QvCSCall* call) {
  if (!call->socket) return;
  ::shutdown(call->socket.get(), SHUT_RDWR);
  call->socket.Reset();
}

// Creates, binds and starts the listening socket for `address` (whose
// family is chosen). The socket, or -1 after the report.
int OpenListeningSocket(QvCSListener* listener, int32_t backlog) {
  const int family = listener->address.ss_family;
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Any IPv6 address, the any address or one that was given, is replaced by the IPv4 any address
  // on the same port when the system has no IPv6.
  if (fd < 0 && errno == EAFNOSUPPORT && family == AF_INET6) {
    const int port = AddressPort(&listener->address);
    SetIPv4AnyAddress(&listener->address);
    SetAddressPort(&listener->address, port);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) {
    ReportError("Cannot create listener socket: SockErr %d", LastErrorCode());
    return -1;
  }
  // SO_REUSEADDR lets a restarted server bind the port again while old connections linger in
  // TIME_WAIT; the results of these setsockopt calls are not checked.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (listener->address.ss_family == AF_INET6) {
    // With IPV6_V6ONLY off, the one socket also accepts IPv4 callers as mapped addresses.
    const int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    ReportError("Socket in dual IPv6/IPv4 mode");
  } else {
    ReportError("Socket in IPv4-only mode");
  }
  // Length and host text are taken after a possible fallback, so they describe the address that is
  // actually bound.
  listener->addressLength = AddressLength(&listener->address);
  AddressHostText(&listener->address, listener->addressLength, listener->host,
                  sizeof listener->host);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&listener->address), listener->addressLength) !=
      0) {
    ReportError("Bind to %s failed: SockErr %d", listener->host, LastErrorCode());
    ::close(fd);
    return -1;
  }
  if (::listen(fd, backlog) != 0) {
    ReportError("Cannot listen on port (backlog=%d): SockErr %d", backlog, LastErrorCode());
    ::close(fd);
    return -1;
  }
  ReportError("Server active on %s", listener->host);
  return fd;
}

// Fills the listener's address from a numeric text. False when the text is
// neither an IPv4 nor an IPv6 address.
bool SetAddressFromText(sockaddr_storage* address, const char* text) {
  // Zeroing first leaves port 0 and, for IPv6, zero flow info and scope; QvCSListen sets the port
  // afterwards.
  std::memset(address, 0, sizeof *address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(address);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(address);
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return true;
  }
  return false;
}

// The call's time as 24 characters and a line end of their own.
void CallTimeText(std::time_t when, char (&out)[32]) {
  // ctime_r writes 26 bytes (24 characters, newline, NUL), which fit the 32-byte buffer; on
  // failure a "?" line keeps the report's shape.
  if (ctime_r(&when, out) == nullptr) std::snprintf(out, sizeof out, "?\n");
}

// Reads the session key and the header of the call's next request and
// answers the messages handled here. `named` chooses the report's form;
// after the first request a close before the next one is the normal end of
// a call and is not reported.
int32_t ReadRequest(QvCSCall* call, QvCSHeader* header, bool named, bool first) {
  // Nothing of an earlier request may be taken for this one.
  QvCSDiscardReply(call);
  int32_t sessionKey = 0;
  // errno is cleared so that, after a failed read, a nonzero value marks a socket error; only a
  // clean end with no held bytes after the first request counts as a normal close.
  errno = 0;
  if (QvCSReadInt(call, &sessionKey) != 0) {
    const bool closedBetweenRequests = !first && errno == 0 && QvCSHeldBytes(call) == 0;
    if (!closedBetweenRequests && listenerReportsRequests) {
      ReportError("Cannot get user id from client: SockErr %d\n", LastErrorCode());
    }
    CloseSocket(call);
    return kCallHandled;
  }
  // The key is kept bit for bit, so a negative value as read becomes a large unsigned one.
  call->sessionKey = static_cast<uint32_t>(sessionKey);

  // The header comes from an exact-length receive; fewer than 8 bytes means the caller stopped
  // inside the framing.
  uint8_t bytes[8];
  const std::size_t got = QvCSReceiveExact(call, bytes, sizeof bytes);
  if (got < sizeof bytes) {
    if (listenerReportsRequests) {
      ReportError("Cannot read message header: Got %d, SockErr %d\n", static_cast<int>(got),
                  LastErrorCode());
    }
    CloseSocket(call);
    return kCallHandled;
  }
  // Both values are little-endian on the wire and are decoded by LoadLE32 whatever the host's byte
  // order.
  header->first = static_cast<int32_t>(LoadLE32(bytes));
  header->second = static_cast<int32_t>(LoadLE32(bytes + 4));

  char when[32];
  CallTimeText(std::time(nullptr), when);
  if (!listenerReportsRequests) {
    // Reports turned down by the server.
  } else if (named) {
    ReportError("Request from %s [%s] at %s -- MessageID: %d (0x%X), length %d\n", call->hostName,
                call->peerHost, when, header->first, static_cast<unsigned>(header->first),
                header->second);
  } else {
    ReportError("Request at %s -- MessageID: %d (0x%X), length %d\n", when, header->first,
                static_cast<unsigned>(header->first), header->second);
  }

  switch (header->first) {
    case kConnectMessage:
      // Connect answers in one reply header with serverProtocolLevel and a fresh server key.
      AppendReplyHeader(call, serverProtocolLevel, static_cast<int32_t>(NextServerKey()));
      QvCSDiscardReply(call);
      return kCallHandled;
    case kDirectoryListMessage:
      // A failing directory answer closes the call; either way the message counts as handled.
      if (DirectorySearchReply(call, header->second) != 0) CloseSocket(call);
      return kCallHandled;
    case kStatusMessage: {
      int32_t value = 0;
      // The status message carries one integer, which is read and not used; a call that fails to
      // deliver it is closed.
      if (QvCSReadInt(call, &value) != 0) {
        CloseSocket(call);
        return kCallHandled;
      }
      AppendReplyHeader(call, kReplySuccess, static_cast<int32_t>(NextServerKey()));
      QvCSDiscardReply(call);
      return kCallHandled;
    }
    // Any other id leaves the socket at the payload for the owner to read.
    default: return kCallForOwner;
  }
}

}  // namespace

std::unique_ptr<QvCSListener> QvCSListen(int32_t port, int32_t backlog, const char* address) {
  std::unique_ptr<QvCSListener> listener;
  // make_unique throws on allocation failure; the throw becomes a report and a null result.
  try {
    listener = std::make_unique<QvCSListener>();
  } catch (const std::bad_alloc&) {
    ReportError("Cannot allocate memory for QvCSConnection structure: WinErr %d", LastErrorCode());
    return nullptr;
  }
  if (address == nullptr) {
    SetIPv6AnyAddress(&listener->address);
  } else if (!SetAddressFromText(&listener->address, address)) {
    // EINVAL is set before the report, which prints LastErrorCode as it does for a socket failure.
    errno = EINVAL;
    ReportError("Cannot create listener socket: SockErr %d", LastErrorCode());
    return nullptr;
  }
  // The port is set once the family is known; OpenListeningSocket keeps it across an IPv4
  // fallback.
  SetAddressPort(&listener->address, port);
  listener->socket.Reset(OpenListeningSocket(listener.get(), backlog));
  if (!listener->socket) return nullptr;
  // Read back from the bound socket, so a requested port 0 becomes the port the system picked.
  listener->port = QvCSListenerPort(listener.get());
  return listener;
}

int32_t QvCSListenerPort(const QvCSListener* listener) {
  // 0 stands for no listener, no socket, or a failed getsockname.
  if (listener == nullptr || !listener->socket) return 0;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return 0;
  return AddressPort(&bound);
}

int32_t QvCSAcceptCall(QvCSListener* listener, QvCSCall* call, int32_t milliseconds) {
  if (listener == nullptr || call == nullptr || !listener->socket) return -1;
  for (;;) {
    pollfd p{listener->socket.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds);
    if (ready == 0) return 0;
    if (ready < 0) {
      // An interrupted wait is retried only when it has no end; a bounded wait reports no caller
      // rather than starting its full timeout again.
      if (errno == EINTR) {
        if (milliseconds < 0) continue;
        return 0;
      }
      ReportError("Cannot accept call from client: SockErr %d\n", LastErrorCode());
      return -1;
    }
    // Set before each accept, because accept4 writes the actual address length back into it.
    call->peerAddressLength = sizeof call->peerAddress;
    // Without SOCK_NONBLOCK the accepted socket blocks, although the listener does not.
    const int fd =
        ::accept4(listener->socket.get(), reinterpret_cast<sockaddr*>(&call->peerAddress),
                  &call->peerAddressLength, SOCK_CLOEXEC);
    if (fd >= 0) {
      // A socket the call still holds is closed before the new one takes its place, so reusing a
      // QvCSCall does not leak a descriptor.
      CloseSocket(call);
      call->socket.Reset(fd);
      break;
    }
    // The caller may have gone again between the wait and the accept.
    if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) {
      if (milliseconds < 0) continue;
      return 0;
    }
    ReportError("Cannot accept call from client: SockErr %d\n", LastErrorCode());
    return -1;
  }
  call->callTime = std::time(nullptr);
  AddressHostText(&call->peerAddress, call->peerAddressLength, call->peerHost,
                  sizeof call->peerHost);
  // hostName takes at most kCallNameCapacity - 1 characters of the peer text; QvCSAcceptWait
  // overwrites it afterwards.
  std::snprintf(call->hostName, sizeof call->hostName, "%.*s",
                static_cast<int>(kCallNameCapacity - 1), call->peerHost);
  DbgTraceFiles(&call->peerAddress, call->socket.get());
  return 1;
}

int32_t QvCSAcceptWait(QvCSListener* listener, QvCSCall* call, QvCSHeader* header,
                       int32_t seconds) {
  if (header == nullptr) return kCallHandled;
  // A negative count of seconds becomes a zero wait, a single check for a waiting caller, and not
  // an endless wait; 5 seconds become 5000 ms.
  const int32_t accepted = QvCSAcceptCall(listener, call, seconds < 0 ? 0 : seconds * 1000);
  if (accepted == 0) {
    // No caller in time reaches the owner as message 9, so its loop sees a header like any other
    // request.
    header->first = kNoCallMessage;
    return kCallForOwner;
  }
  // A failed accept has already been reported inside QvCSAcceptCall.
  if (accepted < 0) return kCallHandled;
  std::snprintf(call->hostName, sizeof call->hostName, "%s", "<IPV6>");
  return ReadRequest(call, header, false, true);
}

int32_t QvCSAccept(QvCSListener* listener, QvCSCall* call, QvCSHeader* header) {
  if (header == nullptr || QvCSAcceptCall(listener, call, -1) != 1) return kCallHandled;
  SetRecordLogOrigin(nullptr, 0, 0);
  return ReadRequest(call, header, true, true);
}

int32_t QvCSNextRequest(QvCSCall* call, QvCSHeader* header) {
  // A call whose socket an earlier ReadRequest closed stays ended here.
  if (call == nullptr || header == nullptr || !call->socket) return kCallHandled;
  return ReadRequest(call, header, true, false);
}

void QvCSFinishCall(QvCSCall* call) {
  if (call == nullptr || !call->socket) return;
  ::shutdown(call->socket.get(), SHUT_WR);
  // callTimeoutMs bounds the whole drain; each poll waits for the smaller of the time left and
  // kFinishQuietMs, so with 150 ms left it waits 150.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeoutMs);
  uint8_t drain[4096];
  std::size_t dropped = 0;
  while (dropped < kFinishDrainLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{call->socket.get(), POLLIN, 0};
    const int ready =
        ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), kFinishQuietMs)));
    // An interrupted poll is retried, and the deadline still ends the loop.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(call->socket.get(), drain, sizeof drain, 0);
    // A recv of 0 is the peer's own close; an error also ends the drain.
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  call->socket.Reset();
}
