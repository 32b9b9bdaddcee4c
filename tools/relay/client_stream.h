// One client connection's byte stream, plain or inside a TLS session, on a
// non-blocking socket: the HTTP server reads and writes through it the same
// way either way.
//
// A TLS session starts with its handshake, which the first reads and writes
// carry out as they go. When a call cannot go on it returns kAgain and
// `Waits` tells which readiness of the socket (EPOLLIN or EPOLLOUT) lets
// it: a TLS session may have to write while reading, or read while writing.
// A write that returned kAgain is repeated with the same bytes.
#pragma once

#include <openssl/ssl.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/unique_fd.h"

namespace qvcs::relay {

class ClientStream {
 public:
  static constexpr int64_t kEnd = 0;      // the peer ended the stream
  static constexpr int64_t kAgain = -1;   // not now: wait for `Waits`
  static constexpr int64_t kBroken = -2;  // the connection failed

  ClientStream() = default;
  // A plain stream when `tls` is null, else a TLS session in the server's
  // role. `ok` tells whether the session could be made.
  ClientStream(UniqueFd fd, SSL_CTX* tls);
  ClientStream(ClientStream&&) noexcept = default;
  ClientStream& operator=(ClientStream&&) noexcept = default;
  // Says goodbye to a TLS peer when the session is in a state to.
  ~ClientStream();

  bool ok() const { return fd_ && (tls_ == nullptr || session_ != nullptr); }
  int fd() const { return fd_.get(); }

  // Bytes read (> 0), kEnd, kAgain or kBroken.
  int64_t Read(void* into, std::size_t room);
  // Bytes written from the pieces in order (> 0), kAgain or kBroken.
  int64_t Write(const iovec* pieces, int count);
  // Readiness the last kAgain waits for.
  uint32_t Waits() const { return waits_; }
  // Bytes of the peer already taken off the socket but not yet read.
  std::size_t Pending() const;
  // Nothing more is written: the peer reads an end after what was sent.
  void ShutdownWrite();

 private:
  struct Free {
    void operator()(SSL* session) const { SSL_free(session); }
  };
  int64_t Failed(int result);

  UniqueFd fd_;
  SSL_CTX* tls_ = nullptr;
  std::unique_ptr<SSL, Free> session_;
  uint32_t waits_ = 0;
  bool broken_ = false;
};

}  // namespace qvcs::relay
