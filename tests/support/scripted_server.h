// A scripted TCP peer for tests: a listener on a free loopback port whose
// every accepted connection runs a script on a thread of its own, and is
// closed when the script returns. It stands in for an archive server, a
// login service, or anything between a relay and a server (a proxy that
// cuts a stream). The destructor shuts every connection down, which wakes
// any script waiting on its peer, and joins every thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.h"

// One accepted connection, as its script sees it.
class PeerSide {
 public:
  explicit PeerSide(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // Reads exactly `count` bytes; false when the peer closed first.
  bool Read(std::size_t count, std::vector<uint8_t>* out = nullptr) {
    std::vector<uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = recv(fd_, bytes.data() + got, count - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    if (out != nullptr) *out = std::move(bytes);
    return true;
  }

  bool Write(std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Write(const std::vector<uint8_t>& bytes) {
    return Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Blocks until the peer closes the connection.
  void WaitForClose() {
    uint8_t byte = 0;
    while (recv(fd_, &byte, 1, 0) > 0 || errno == EINTR) {
    }
  }

 private:
  int fd_;
};

class ScriptedServer {
 public:
  using Script = std::function<void(PeerSide&)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listenFd_ = BindLoopback(128, &port_);
    if (listenFd_ < 0) {
      ADD_FAILURE() << "scripted server cannot listen";
      return;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~ScriptedServer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (const int fd : fds_) {
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
      }
    }
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& thread : threads_) thread.join();
    if (listenFd_ >= 0) close(listenFd_);
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int32_t port() const { return port_; }
  int32_t accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      ++accepted_;
      const std::size_t slot = fds_.size();
      fds_.push_back(fd);
      threads_.emplace_back([this, fd, slot] {
        PeerSide side(fd);
        script_(side);
        // Closed, not just shut down: a peer still sending sees the
        // connection reset, as it would with a server that went away.
        const std::lock_guard<std::mutex> closing(mutex_);
        close(fd);
        fds_[slot] = -1;
      });
    }
  }

  Script script_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<int32_t> accepted_{0};
  bool stopping_ = false;  // guarded by mutex_
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
