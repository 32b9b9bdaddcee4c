// The archive server as its callers meet it: memory on a caller's word,
// slow callers beside normal ones, a stop during a request, and its log.
#include "archive_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "service_fixture.h"
#include "support/bounded_wait.h"
#include "support/capture.h"

namespace qvcs::archive_server {

namespace {

using testing::HasSubstr;
using testing::Not;

// The head of a BLOB upload (4000) declaring `size` bytes under key 0
// (bytes as they are), without the bytes.
std::string UploadHead(uint32_t key, int64_t size) {
  return Request(key, kAddBLOBMessage, 5, Text("BLOB") + Int(0) + Int(0) + Int(8) + Int(size));
}

std::string StoredAnswer(uint32_t handle) {
  return Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0) + Int(2) + Int(handle);
}

// The resident memory of this process, in bytes.
int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// Whether `condition` holds within the test's wait limit, looked at
// every few milliseconds.
template <typename Condition>
bool Eventually(Condition&& condition) {
  const auto end = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ArchiveServerTest : public ArchiveServiceTest {};

TEST_F(ArchiveServerTest, CallersDeclaringHugeUploadsCostTheServerNoMemory) {
  Start([](ServerConfig& c) { c.callTimeout = std::chrono::seconds(60); });
  const uint32_t key = LogOn();
  const int64_t before = ResidentBytes();
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::make_unique<Caller>(port_));
    callers.back()->Send(UploadHead(key, int64_t{1} << 30) + std::string(32, 'x'));
  }
  // Each receives into one piece buffer, whatever it declared.
  ASSERT_TRUE(Eventually([&] { return server_->payloadBytesInMemory() == 3 * (1 << 20); }));
  EXPECT_LT(ResidentBytes() - before, int64_t{64} << 20);
}

TEST_F(ArchiveServerTest, SlowCallersDoNotKeepANormalRunOut) {
  Start([](ServerConfig& c) { c.callTimeout = std::chrono::seconds(60); });
  const uint32_t key = LogOn();
  // More callers than the server once had threads, each stuck in a request.
  std::vector<std::unique_ptr<Caller>> slow;
  for (int i = 0; i < 80; ++i) {
    slow.push_back(std::make_unique<Caller>(port_));
    slow.back()->Send(UploadHead(key, 1000) + "a few bytes");
  }
  auto normal = std::async(std::launch::async, [&] {
    Caller caller(port_);
    caller.Send(LogonRequest(0, "alice", "secret"));
    const std::string logon = caller.Read(12);
    caller.Send(UploadHead(key, 3) + "abc");
    return logon.size() == 12 && caller.Read(32) == StoredAnswer(1);
  });
  ASSERT_TRUE(ReadyWithin(normal, std::chrono::seconds(10)));
  EXPECT_TRUE(normal.get());
}

TEST_F(ArchiveServerTest, AStopAnswersTheRequestInProgressAndCutsOffOnlyAfterTheGrace) {
  struct Case {
    const char* what;
    bool rest;  // the caller sends the rest of its upload after the stop
    std::string answer;
  };
  const Case cases[] = {
      {"finished within the grace", true, StoredAnswer(1)},
      {"never finished", false, Int(3) + Int(0)},
  };
  for (const Case& c : cases) {
    TearDown();
    const std::string storeFile = dir_.File(std::string("store-") + (c.rest ? "a" : "b"));
    Start([&](ServerConfig& config) {
      config.storeFile = storeFile;
      config.callTimeout = std::chrono::seconds(60);
      config.grace = std::chrono::milliseconds(1500);
    });
    const uint32_t key = LogOn();
    Caller caller(port_);
    caller.Send(UploadHead(key, 6) + "abc");
    ASSERT_TRUE(Eventually([&] { return server_->payloadBytesInMemory() > 0; })) << c.what;
    server_->Stop();
    Caller late(port_);  // refused or closed: the server no longer accepts
    if (c.rest) caller.Send("def");
    EXPECT_EQ(caller.Read(32), c.answer) << c.what;
    EXPECT_TRUE(caller.Closed()) << c.what;
    thread_.join();
    EXPECT_TRUE(!late.connected() || late.Closed()) << c.what;
    std::string error;
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(storeFile, &error);
    EXPECT_EQ(store->ExportBLOB(1, dir_.File("out"), &error), c.rest) << c.what;
  }
}

TEST_F(ArchiveServerTest, TheLogShowsNamesEscapedAndSessionKeysByTheirFirstDigits) {
  std::string decimalKey;
  std::string hexKey;
  const Captured log = Capture([&] {
    Start();
    const uint32_t key = LogOn();
    Caller forger(port_);
    const std::string user = "mallory\n2030-01-01T00:00:00.000Z qvcs-archive-server: forged";
    forger.Send(Request(0, kLogonMessage, static_cast<int64_t>(user.size() + 1),
                        Text(user) + std::string(kPasswordFieldSize, '\0')));
    forger.Read(12);
    Caller user2(port_);
    user2.Send(Request(key, kBLOBTypeMessage, 4, Text("XYZ")));
    user2.Read(8);
    char text[16];
    std::snprintf(text, sizeof text, "%u", key);
    decimalKey = text;
    std::snprintf(text, sizeof text, "%08x", key);
    hexKey = text;
    TearDown();
  });
  EXPECT_THAT(log.err, HasSubstr("logon refused for mallory\\x0A2030-01-01T00:00:00.000Z"));
  EXPECT_THAT(log.err, Not(HasSubstr("\n2030-01-01")));
  EXPECT_THAT(log.err, HasSubstr(" session=" + hexKey.substr(0, 4) + "... "));
  EXPECT_THAT(log.err, Not(HasSubstr(decimalKey)));
  EXPECT_THAT(log.err, Not(HasSubstr(hexKey)));
  // Per request, nothing on standard output at the default level.
  EXPECT_THAT(log.out, Not(HasSubstr("Request from")));
}

}  // namespace

}  // namespace qvcs::archive_server
