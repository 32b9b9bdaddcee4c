#include "server_link.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace qvcs::relay {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` or for the stop descriptor, up to `timeout`;
// what became ready goes to `ready` when given.
Outcome WaitFor(int fd, short events, int stopFd, std::chrono::milliseconds timeout,
                short* readyEvents = nullptr) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::kTimeout;
    const int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Outcome::kClosed;
    if (fds[1].revents != 0) return Outcome::kStopping;
    // Errors and hang-ups count as ready: the call that follows tells them.
    if (fds[0].revents != 0) {
      if (readyEvents != nullptr) *readyEvents = fds[0].revents;
      return Outcome::kOk;
    }
  }
}

}  // namespace

ServerLink::ServerLink(UniqueFd fd, std::chrono::milliseconds timeout, int stopFd)
    : fd_(std::move(fd)), timeout_(timeout), stopFd_(stopFd) {}

Outcome ServerLink::Open(const std::vector<ServerAddress>& addresses,
                         std::chrono::milliseconds timeout, int stopFd,
                         std::unique_ptr<ServerLink>* out) {
  const auto deadline = Clock::now() + timeout;
  for (const ServerAddress& address : addresses) {
    UniqueFd fd(socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Out of descriptors is the relay's own shortage, not the server's.
    if (!fd && (errno == EMFILE || errno == ENFILE)) return Outcome::kNoDescriptors;
    if (!fd) continue;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
        0) {
      if (errno != EINPROGRESS) continue;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const Outcome waited = WaitFor(fd.get(), POLLOUT, stopFd, left);
      if (waited != Outcome::kOk) {
        // A stop ends the attempt; a timeout leaves no time for the rest.
        return waited;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    // Requests are written whole; waiting to coalesce their tail would only
    // delay the server.
    const int on = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    out->reset(new ServerLink(std::move(fd), timeout, stopFd));
    (*out)->lastUse = Clock::now();
    return Outcome::kOk;
  }
  return Outcome::kUnreachable;
}

Outcome ServerLink::Wait(short events) { return WaitFor(fd_.get(), events, stopFd_, timeout_); }

Outcome ServerLink::WriteAll(ItemStream& stream) {
  for (;;) {
    switch (stream.SendSome(fd_.get())) {
      case ItemStream::Progress::kDone: lastUse = Clock::now(); return Outcome::kOk;
      case ItemStream::Progress::kFailed: return Outcome::kClosed;
      case ItemStream::Progress::kAgain: {
        // A server that closed its end takes no more bytes: its socket
        // would never become writable again, so its close is watched too.
        short ready = 0;
        const Outcome waited = WaitFor(fd_.get(), POLLOUT | POLLRDHUP, stopFd_, timeout_, &ready);
        if (waited != Outcome::kOk) return waited;
        if ((ready & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return Outcome::kClosed;
        break;
      }
    }
  }
}

Outcome ServerLink::ReadExact(uint8_t* out, std::size_t count) {
  while (count > 0) {
    if (begin_ < end_) {
      const std::size_t taken = std::min(count, end_ - begin_);
      std::memcpy(out, buffer_.get() + begin_, taken);
      begin_ += taken;
      out += taken;
      count -= taken;
      continue;
    }
    // Large runs go straight to their destination; small reads share one
    // receive through the buffer.
    const bool direct = count >= kBufferSize;
    if (!direct && !buffer_) {
      buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
      if (!buffer_) return Outcome::kNoResources;
    }
    const ssize_t got =
        recv(fd_.get(), direct ? out : buffer_.get(), direct ? count : kBufferSize, 0);
    if (got > 0) {
      if (direct) {
        out += got;
        count -= static_cast<std::size_t>(got);
      } else {
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      continue;
    }
    if (got == 0) return Outcome::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Outcome::kClosed;
    if (const Outcome waited = Wait(POLLIN); waited != Outcome::kOk) return waited;
  }
  lastUse = Clock::now();
  return Outcome::kOk;
}

bool ServerLink::EndExchange() {
  const bool drained = begin_ == end_;
  buffer_.reset();
  begin_ = end_ = 0;
  return drained;
}

bool ServerLink::IsQuiet() {
  uint8_t byte = 0;
  const ssize_t got = recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace qvcs::relay
