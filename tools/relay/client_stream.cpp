#include "client_stream.h"

#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qvcs::relay {

ClientStream::ClientStream(UniqueFd fd, SSL_CTX* tls) : fd_(std::move(fd)), tls_(tls) {
  if (tls_ == nullptr || !fd_) return;
  session_.reset(SSL_new(tls_));
  if (session_ && SSL_set_fd(session_.get(), fd_.get()) != 1) session_.reset();
  if (session_) SSL_set_accept_state(session_.get());
  ERR_clear_error();
}

ClientStream::~ClientStream() {
  // A session that failed, or whose handshake never ended, has nobody to
  // say goodbye to; one call, whatever it manages without waiting.
  if (session_ && !broken_ && SSL_is_init_finished(session_.get())) {
    SSL_shutdown(session_.get());
    ERR_clear_error();
  }
}

int64_t ClientStream::Failed(int result) {
  switch (SSL_get_error(session_.get(), result)) {
    case SSL_ERROR_WANT_READ: waits_ = EPOLLIN; return kAgain;
    case SSL_ERROR_WANT_WRITE: waits_ = EPOLLOUT; return kAgain;
    case SSL_ERROR_ZERO_RETURN: return kEnd;
    case SSL_ERROR_SYSCALL:
      if (errno == EAGAIN || errno == EINTR) {
        waits_ = EPOLLIN;
        return kAgain;
      }
      [[fallthrough]];
    default:
      // The session cannot be used any more, not even for a goodbye; the
      // thread's error queue must not reach the next connection's calls.
      broken_ = true;
      ERR_clear_error();
      return kBroken;
  }
}

int64_t ClientStream::Read(void* into, std::size_t room) {
  if (!session_) {
    const ssize_t n = recv(fd_.get(), into, room, 0);
    if (n >= 0) return n;
    waits_ = EPOLLIN;
    return errno == EAGAIN || errno == EINTR ? kAgain : kBroken;
  }
  if (broken_) return kBroken;
  ERR_clear_error();
  std::size_t got = 0;
  const int result = SSL_read_ex(session_.get(), into, room, &got);
  if (result == 1) return static_cast<int64_t>(got);
  return Failed(result);
}

int64_t ClientStream::Write(const iovec* pieces, int count) {
  if (!session_) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
    if (n >= 0) return n;
    waits_ = EPOLLOUT;
    return errno == EAGAIN || errno == EINTR ? kAgain : kBroken;
  }
  if (broken_) return kBroken;
  // One piece at a time: each goes out in records of its own, and a write
  // repeated after kAgain starts with the same bytes.
  int at = 0;
  while (at < count && pieces[at].iov_len == 0) ++at;
  if (at == count) return 0;
  ERR_clear_error();
  std::size_t written = 0;
  const int result =
      SSL_write_ex(session_.get(), pieces[at].iov_base, pieces[at].iov_len, &written);
  if (result == 1) return static_cast<int64_t>(written);
  const int64_t failed = Failed(result);
  // The peer's goodbye in the middle of an answer breaks it all the same.
  return failed == kEnd ? kBroken : failed;
}

std::size_t ClientStream::Pending() const {
  return session_ ? static_cast<std::size_t>(SSL_pending(session_.get())) : 0;
}

void ClientStream::ShutdownWrite() {
  if (session_ && !broken_ && SSL_is_init_finished(session_.get())) {
    SSL_shutdown(session_.get());
    ERR_clear_error();
  }
  shutdown(fd_.get(), SHUT_WR);
}

}  // namespace qvcs::relay
