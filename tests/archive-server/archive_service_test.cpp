// The archive server as its callers see it: requests over loopback sockets
// to a server running in the test process.
#include "archive_service.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/logging/settings.h"
#include "archive/blob_types.h"
#include "archive/failed_entry.h"
#include "archive/logon.h"
#include "archive_server.h"
#include "platform/byte_order.h"
#include "protocol/scramble.h"
#include "support/temp_dir.h"

namespace {

std::string Int(int64_t value) {
  std::string bytes(4, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
  return bytes;
}

std::string Request(uint32_t key, int32_t id, int64_t length, const std::string& payload = "") {
  return Int(key) + Int(id) + Int(length) + payload;
}

std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

std::string LogonRequest(uint32_t key, const std::string& user, const std::string& password) {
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
  // 10 s, which fails the test that expected more).
  std::string Read(std::size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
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

TEST_F(ArchiveServiceTest, ASessionFromConnectToLogoffOverOneConnection) {
  Start([](ServerConfig& c) { c.level = 274; });
  Caller caller(port_);
  ASSERT_TRUE(caller.connected());
  caller.Send(Request(0, 1, 0));
  EXPECT_EQ(caller.Read(8).substr(0, 4), Int(274));

  caller.Send(LogonRequest(0, "alice", "secret"));
  const std::string logon = caller.Read(12);
  ASSERT_EQ(logon.size(), 12u);
  EXPECT_EQ(logon.substr(0, 8), Int(0) + Int(2));
  const uint32_t key = LoadLE32(reinterpret_cast<const uint8_t*>(logon.data()) + 8);
  EXPECT_NE(key, 0u);

  caller.Send(Request(key, kBLOBTypeMessage, 8, Text("Invoice")));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(300));
  caller.Send(Request(key, kBLOBTypeMessage, 4, Text("pdf")));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(8));
  const std::string text = kUnknownTypeText;
  caller.Send(Request(key, kBLOBTypeMessage, 5, Text("nope")));
  EXPECT_EQ(caller.Read(16 + text.size()),
            Int(2) + Int(0) + Int(4) + Int(static_cast<int64_t>(text.size())) + text);

  caller.Send(Request(key, kFailedEntryMessage, 6, Text("scan7") + Int(4) + Text("why")));
  EXPECT_EQ(caller.Read(8), Int(2) + Int(0));

  caller.Send(Request(0, kLogoffMessage, key));
  EXPECT_EQ(caller.Read(8), Int(2) + Int(0));
  caller.Send(Request(0, kLogoffMessage, key));
  EXPECT_EQ(caller.Read(8), Int(4) + Int(-1));  // no such session any more
}

TEST_F(ArchiveServiceTest, SessionsBelongToTheirKeyNotToAConnection) {
  Start();
  const uint32_t key = LogOn();
  {
    Caller later(port_);
    later.Send(Request(key, kBLOBTypeMessage, 4, Text("TIF")));
    EXPECT_EQ(later.Read(16), Int(2) + Int(0) + Int(2) + Int(2));
    later.Send(Request(key, kLogoffMessage, key));
    EXPECT_EQ(later.Read(8), Int(2) + Int(0));
  }
  Caller after(port_);
  after.Send(Request(key, kBLOBTypeMessage, 4, Text("TIF")));
  EXPECT_EQ(after.Read(8), Int(3) + Int(0));  // not logged on
  EXPECT_TRUE(after.Closed());
}

TEST_F(ArchiveServiceTest, WrongPasswordsUnknownUsersAndSIDsGetNoSession) {
  Start();
  const std::vector<std::string> requests = {
      LogonRequest(0, "alice", "Secret"), LogonRequest(0, "alice", "secret!"),
      LogonRequest(0, "mallory", "secret"), LogonRequest(0, "alice", ""),
      Request(0, kSIDLogonMessage, 7, Text("S-1-5-")),
  };
  for (const std::string& request : requests) {
    Caller caller(port_);
    caller.Send(request);
    EXPECT_EQ(caller.Read(12), Int(1) + Int(4) + Int(0));
  }
  Caller caller(port_);
  caller.Send(Request(0, kSIDLogonMessage, 11, Text("S-1-5-21-9")));
  const std::string reply = caller.Read(12);
  EXPECT_EQ(reply.substr(0, 8), Int(0) + Int(2));
  EXPECT_NE(reply.substr(8), Int(0));
}

TEST_F(ArchiveServiceTest, RequestsBeyondTheLevelAreRefusedAndTheConnectionClosed) {
  // The last level without the BLOB type request, and without the failed
  // entry.
  const struct {
    int32_t level;
    bool typeRequest;
  } cases[] = {
      {264, true},
      {271, false},
  };
  for (const auto& c : cases) {
    TearDown();
    Start([&](ServerConfig& config) { config.level = c.level; });
    const uint32_t key = LogOn();
    Caller caller(port_);
    caller.Send(c.typeRequest
                    ? Request(key, kBLOBTypeMessage, 4, Text("XYZ"))
                    : Request(key, kFailedEntryMessage, 2, Text("s") + Int(2) + Text("r")));
    EXPECT_EQ(caller.Read(8), Int(3) + Int(0)) << c.level;
    EXPECT_TRUE(caller.Closed());
  }
}

TEST_F(ArchiveServiceTest, HostileCallersAreCutOffAndTheServerGoesOn) {
  Start();
  const uint32_t key = LogOn();
  const std::vector<std::string> hostile = {
      "",                                                         // nothing at all
      Int(0) + std::string("\xb3\x17", 2),                        // a partial header
      Request(0, kLogonMessage, 0x7fffffff, "al"),                 // a huge length
      Request(0, kLogonMessage, -5),                               // a negative one
      Request(0, kLogonMessage, 6, Text("alice")),                 // no password field
      Request(key, kBLOBTypeMessage, 0x40000000),                  // huge type name
      Request(key, kFailedEntryMessage, 2, Text("s") + Int(-1)),   // bad reason length
      Request(key, kFailedEntryMessage, 2, Text("s") + Int(0x7fffffff) + "r"),
      Request(key, 9999, 0),                                       // a message not served
      std::string(64, '\xff'),                                     // garbage
  };
  for (const std::string& bytes : hostile) {
    Caller caller(port_);
    if (!bytes.empty()) caller.Send(bytes);
    EXPECT_TRUE(caller.Closed()) << bytes.size();
  }
  Caller fine(port_);
  fine.Send(Request(0, 1, 0));
  EXPECT_EQ(fine.Read(8).size(), 8u);
}

TEST_F(ArchiveServiceTest, SwitchesDropOrCutAnswers) {
  Start([](ServerConfig& c) {
    c.switches.drop.insert(kBLOBTypeMessage);
    c.switches.shortly.insert(kSIDLogonMessage);
    c.switches.refuse.insert(kLogoffMessage);
  });
  const uint32_t key = LogOn();
  Caller dropped(port_);
  dropped.Send(Request(key, kBLOBTypeMessage, 4, Text("XYZ")));
  EXPECT_EQ(dropped.Read(8), "");
  Caller cut(port_);
  cut.Send(Request(0, kSIDLogonMessage, 11, Text("S-1-5-21-9")));
  EXPECT_EQ(cut.Read(12), Int(0));
  EXPECT_TRUE(cut.Closed());
  Caller refused(port_);
  refused.Send(Request(key, kLogoffMessage, key));
  EXPECT_EQ(refused.Read(12), Int(3) + Int(0));
}

TEST_F(ArchiveServiceTest, AStopEndsConnectionsThatAreStillOpen) {
  Start([](ServerConfig& c) { c.callTimeout = std::chrono::seconds(60); });
  Caller idle(port_);
  idle.Send(Request(0, 1, 0));
  EXPECT_EQ(idle.Read(8).size(), 8u);
  server_->Stop();
  thread_.join();
  EXPECT_TRUE(idle.Closed());
}

}  // namespace
