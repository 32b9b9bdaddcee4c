// Shared by the archive server's tests: a server running in the test
// process, callers over loopback sockets, and the bytes of requests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/logging/settings.h"
#include "archive_server.h"
#include "platform/byte_order.h"
#include "protocol/scramble.h"
#include "support/temp_dir.h"
#include "support/wire_bytes.h"

namespace qvcs::archive_server {

inline std::string Request(uint32_t key, int32_t id, int64_t length,
                           const std::string& payload = "") {
  return Int(key) + Int(id) + Int(length) + payload;
}

inline std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

inline std::string LogonRequest(uint32_t key, const std::string& user,
                                const std::string& password) {
  const PasswordField field = ScrambledPasswordField(password.c_str());
  return Request(key, kLogonMessage, static_cast<int64_t>(user.size() + 1),
                 Text(user) + std::string(field.begin(), field.end()));
}

// One caller: a TCP connection to the server.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Caller() { close(fd_); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Up to `count` bytes; fewer when the server closes (or is silent for
  // `silenceMs`, which fails the test that expected more).
  std::string Read(std::size_t count, int silenceMs = 10000) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, silenceMs) <= 0) break;
      const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // True when the server has closed the connection (after any bytes left).
  bool Closed() {
    Read(1 << 20);
    pollfd p{fd_, POLLIN, 0};
    char byte;
    return poll(&p, 1, 10000) == 1 && recv(fd_, &byte, 1, 0) <= 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ArchiveServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { programName = "qvcs-archive-server"; }
  void TearDown() override {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
    server_.reset();
    ResetProcessSettings();
  }

  // Starts a server with the base config changed by `adjust`.
  template <typename Adjust>
  void Start(Adjust&& adjust) {
    ServerConfig config;
    config.port = 0;
    config.storeFile = dir_.File("store.db");
    config.callTimeout = std::chrono::milliseconds(300);
    config.accounts.passwords["alice"] = "secret";
    config.accounts.sids["S-1-5-21-9"] = "bob";
    config.accounts.types["INVOICE"] = 300;
    adjust(config);
    server_ = std::make_unique<ArchiveServer>(std::move(config));
    std::string error;
    ASSERT_EQ(server_->Open(&error), 0) << error;
    port_ = server_->port();
    thread_ = std::thread([this] { server_->Run([] {}); });
  }
  void Start() {
    Start([](ServerConfig&) {});
  }

  // Logs alice on over a caller of its own; the session key.
  uint32_t LogOn() {
    Caller caller(port_);
    caller.Send(LogonRequest(0, "alice", "secret"));
    const std::string reply = caller.Read(12);
    EXPECT_EQ(reply.size(), 12u);
    return reply.size() == 12 ? LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 8) : 0;
  }

  TempDir dir_;
  std::unique_ptr<ArchiveServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace qvcs::archive_server
