#include "protocol/call_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/connection.h"

int32_t callTimeoutMs = 30000;

namespace {

// Received in steps of this size and appended to the reply buffer, so a
// large payload never needs a second buffer of its own size.
constexpr std::size_t kReceiveStep = 16384;

// Waits until the socket is ready for `events`; false on timeout or error
// (errno ETIMEDOUT for a timeout).
bool WaitReady(int socket, short events) {
  pollfd p{socket, events, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, callTimeoutMs);
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::size_t ReceiveExact(int socket, void* out, std::size_t count) {
  auto* bytes = static_cast<uint8_t*>(out);
  std::size_t got = 0;
  while (got < count) {
    if (!WaitReady(socket, POLLIN)) break;
    const ssize_t n = ::recv(socket, bytes + got, count - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = 0;
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  return got;
}

int32_t ReceiveIntoReply(QvCSConnection* call, int64_t count) {
  if (call == nullptr || call->socket < 0) return -1;
  RelayChannel& channel = call->channel;
  uint8_t step[kReceiveStep];
  for (;;) {
    const int64_t missing = count - (channel.replyLength - channel.replyPosition);
    if (missing <= 0) return 0;
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(missing), sizeof step);
    const std::size_t got = ReceiveExact(call->socket, step, want);
    if (got > 0 && ReplyAppendData(&channel, step, got) != 0) return -1;
    if (got < want) return -1;
  }
}

int32_t QvCSSendPending(QvCSConnection* call) {
  if (call == nullptr) return -1;
  Conversation items = std::move(call->channel.conversation);
  call->channel.conversation.clear();
  if (call->socket < 0) return -1;

  // Integers are written from a block of their own, so one writev can take
  // many items; data items are written from their bytes in place.
  std::vector<uint8_t> integers(4 * items.size());
  std::vector<iovec> pieces;
  pieces.reserve(items.size());
  std::size_t next = 0;
  for (ConversationItem& item : items) {
    if (item.data) {
      if (!item.data->empty()) pieces.push_back({item.data->data(), item.data->size()});
    } else {
      StoreLE32(integers.data() + next, static_cast<uint32_t>(item.value));
      pieces.push_back({integers.data() + next, 4});
      next += 4;
    }
  }
  std::size_t first = 0;
  while (first < pieces.size()) {
    if (!WaitReady(call->socket, POLLOUT)) return -1;
    msghdr message{};
    message.msg_iov = pieces.data() + first;
    message.msg_iovlen = std::min<std::size_t>(pieces.size() - first, IOV_MAX);
    ssize_t sent = ::sendmsg(call->socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    while (first < pieces.size() && static_cast<std::size_t>(sent) >= pieces[first].iov_len) {
      sent -= static_cast<ssize_t>(pieces[first].iov_len);
      ++first;
    }
    if (sent > 0) {
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + sent;
      pieces[first].iov_len -= static_cast<std::size_t>(sent);
    }
  }
  return 0;
}
