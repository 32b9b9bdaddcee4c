/*
 * Drives the login service over loopback sockets and checks how it reads its configuration lines.
 * The fixture loads three server lines, then starts an accept thread that runs each call through
 * ServeLoginCall on a thread of its own. All calls share one LoginContext that points at the
 * fixture's config, accounts and sessions. Tests send hand-built requests and compare the raw
 * answer bytes, and the refusal cases also check that the call is closed.
 */
#include "login_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "protocol/scramble.h"
#include "protocol/status_text.h"
#include "protocol/wire.h"
#include "server/listener.h"
#include "service_fixture.h"
#include "support/wire_bytes.h"

namespace qvcs::archive_server {
namespace {

// The length word counts one byte more than the text, so "Read" goes out as Int(5) followed by
// Text("Read").
std::string LoginText(const std::string& text) { return Int(text.size() + 1) + Text(text); }

std::string LoginHeader(int32_t id) { return Words({static_cast<uint32_t>(id), 0, 0}); }

std::string Authentication(int32_t type, int32_t client, std::string credentials) {
  // Token credentials travel in clear. Every other type is scrambled under kCredentialKey in
  // place, which keeps the size the length word below reports.
  if (type != kAuthToken) QvCSScramble(credentials.data(), credentials.size(), kCredentialKey);
  return Words({static_cast<uint32_t>(kAuthenticationMessage),
                static_cast<uint32_t>(credentials.size()), static_cast<uint32_t>(type),
                static_cast<uint32_t>(client)}) +
         credentials;
}

std::string Lookup(const std::string& environment, const std::string& type,
                   const std::string& access) {
  return LoginHeader(kFindServerMessage) + LoginText(environment) + LoginText(type) +
         LoginText(access);
}

// The login service on a loopback port, each call served on a thread of its
// own.
class LoginServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programName = "qvcs-archive-server";
    callTimeoutMs = 2000;
    config_.version = 8;
    config_.policy = "m8g3";
    std::string error;
    ASSERT_TRUE(ReadLoginLine("servers", "Test:VeZevedod:Read", "10.1.2.3:2001", &config_, &error));
    ASSERT_TRUE(ReadLoginLine("servers", "Test:VeZevedod:Write:2", "archive", &config_, &error));
    ASSERT_TRUE(ReadLoginLine("servers", "Void:VeZevedod:Write", "", &config_, &error));
    accounts_.passwords["alice"] = "secret";
    // The context holds pointers to the fields above, so they must outlive every serving thread.
    context_ = LoginContext{&config_, &accounts_, "127.0.0.1", 3002, &sessions_};
    listener_ = QvCSListen(0, 8, "127.0.0.1");
    ASSERT_TRUE(listener_);
    port_ = QvCSListenerPort(listener_.get());
    // The short accept wait lets the loop notice stopping_ soon after TearDown sets it. Each call
    // is held by a shared_ptr so its serving thread keeps it, and joining every serving thread
    // first means that joining this thread waits for all calls.
    thread_ = std::thread([this] {
      std::vector<std::thread> calls;
      while (!stopping_.load()) {
        auto call = std::make_shared<QvCSCall>();
        if (QvCSAcceptCall(listener_.get(), call.get(), 50) == 1) {
          calls.emplace_back([this, call] { ServeLoginCall(context_, call.get(), stopping_); });
        }
      }
      for (std::thread& served : calls) served.join();
    });
  }
  void TearDown() override {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    // These settings are process-wide, so they are put back to spare later tests this fixture's
    // short timeout.
    callTimeoutMs = 30000;
    ResetProcessSettings();
  }

  // The answer to `request` on a caller of its own, read up to `count`
  // bytes.
  std::string Ask(const std::string& request, std::size_t count) {
    Caller caller(port_);
    EXPECT_TRUE(caller.connected());
    caller.Send(request);
    return caller.Read(count);
  }

  LoginConfig config_;
  ServerAccounts accounts_;
  LoginSessions sessions_;
  LoginContext context_;
  std::unique_ptr<QvCSListener> listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(LoginServiceTest, TheLookupAnswersFromTheConfiguredServers) {
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {Lookup("Test", "VeZevedod", "Read"), Words({0, 0, 2001, 9}) + Text("10.1.2.3")},
      {Lookup("Test", "VeZevedod", "Write:2"), Words({0, 0, 3002, 10}) + Text("127.0.0.1")},
      {Lookup("Void", "VeZevedod", "Write"), Words({0, 0, 0, 0})},
      {Lookup("Else", "VeZevedod", "Read"), Words({0, 17})},
      {Lookup("Test", "VeZevedod", "Other"), Words({0, 18})},
      {Lookup("Tes", "VeZevedod", "Read"), Words({0, 17})},
      // Absent texts are empty ones.
      {LoginHeader(kFindServerMessage) + Words({0, 0, 0}), Words({0, 17})},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.request, c.answer.size()), c.answer);
}

TEST_F(LoginServiceTest, VersionAndPolicyAreAnsweredOnOneCall) {
  Caller caller(port_);
  caller.Send(LoginHeader(kLoginServiceVersionMessage));
  EXPECT_EQ(caller.Read(8), Words({0, 8}));
  caller.Send(LoginHeader(kPasswordPolicyMessage));
  EXPECT_EQ(caller.Read(13), Words({0, 5}) + Text("m8g3"));
  config_.policy.clear();
  caller.Send(LoginHeader(kPasswordPolicyMessage));
  EXPECT_EQ(caller.Read(8), Words({0, 0}));
}

// The 16-byte reply is three words followed by four token bytes. Logging off the token call
// answers 0, yet the session count stays at one.
TEST_F(LoginServiceTest, AuthenticationGivesATokenThatATokenAuthenticationTakes) {
  Caller caller(port_);
  caller.Send(Authentication(kAuthPassword, 77, std::string("alice\0secret\0", 13)));
  const std::string reply = caller.Read(16);
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(reply.substr(0, 12), Words({0, 1, 4}));
  EXPECT_EQ(sessions_.OpenSessions(), 1u);
  // Another call authenticates with the token's 12 bytes, in clear.
  Caller second(port_);
  second.Send(Authentication(kAuthToken, 77, Words({1, 4}) + reply.substr(12)));
  EXPECT_EQ(second.Read(4), Int(0));
  second.Send(LoginHeader(kLoginLogoffMessage));
  EXPECT_EQ(second.Read(4), Int(0));
  EXPECT_EQ(sessions_.OpenSessions(), 1u);
}

TEST_F(LoginServiceTest, RefusedAuthenticationsAnswerAStatusAndADetail) {
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {Authentication(kAuthPassword, 77, std::string("alice\0wrong\0", 12)), Words({6, 2})},
      {Authentication(kAuthPasswordType2, 77, std::string("bob\0x\0", 6)), Words({6, 1})},
      {Authentication(kAuthAccount, 77, std::string("nobody\0", 7)), Words({6, 1})},
      {Authentication(kAuthToken, 77, Words({1, 4, 12345})), Words({6, 3})},
      {Authentication(kAuthPassword, 0, std::string("alice\0secret\0", 13)), Words({35, 0})},
      {Authentication(9, 77, std::string("alice\0secret\0", 13)), Words({30, 0})},
  };
  // Each case reads exactly the expected length on a fresh caller, so any bytes after that are not
  // checked.
  for (const auto& c : cases) EXPECT_EQ(Ask(c.request, c.answer.size()), c.answer);
  // Known users without a password (type 3) and the neutral credential are
  // taken.
  EXPECT_EQ(Ask(Authentication(kAuthAccount, 77, std::string("alice\0", 6)), 12), Words({0, 1, 4}));
  // Only the first 12 bytes are compared, because the token bytes after them differ from run to
  // run.
  EXPECT_EQ(Ask(Authentication(kAuthPassword, 77, std::string("~\0~\0", 4)), 12), Words({0, 1, 4}));
}

TEST_F(LoginServiceTest, MalformedAndUnknownRequestsEndTheCallAfterAStatus) {
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {LoginHeader(6999), Int(kStatusInvalidVersion)},
      {Words({kFindServerMessage, 1, 0}), Int(kStatusInvalidParameter)},
      {LoginHeader(kFindServerMessage) + Int(kMaxLoginText + 1), Int(kStatusInvalidParameter)},
      {Words({kAuthenticationMessage, static_cast<uint32_t>(kMaxCredentialBytes + 1), 1, 77}),
       Words({2, 0})},
  };
  // Both length limits are refused from the head alone, with no body sent, and every case must end
  // with the call closed.
  for (const auto& c : cases) {
    Caller caller(port_);
    caller.Send(c.request);
    EXPECT_EQ(caller.Read(c.answer.size()), c.answer);
    EXPECT_TRUE(caller.Closed());
  }
}

// "A:B:" is taken while "A:B" is refused, so a name needs both colons, even if the last part is
// empty. The brackets around an IPv6 host are stripped.
TEST(LoginConfigTest, ServerLinesAndSettings) {
  LoginConfig config;
  std::string error;
  EXPECT_TRUE(ReadLoginLine("servers", "A:B:", "[::1]:9", &config, &error));
  EXPECT_EQ(config.servers["A:B:"].host, "::1");
  EXPECT_EQ(config.servers["A:B:"].port, 9);
  EXPECT_TRUE(ReadLoginLine("login", "version", "6", &config, &error));
  EXPECT_EQ(config.version, 6);
  const struct {
    const char* section;
    const char* name;
    const char* value;
  } bad[] = {{"servers", "A:B", "h:1"},  {"servers", "A:B:C", "h"}, {"servers", "A:B:C", "h:70000"},
             {"servers", "A:B:C", ":1"}, {"login", "version", "0"}, {"login", "colour", "red"}};
  for (const auto& b : bad) {
    EXPECT_FALSE(ReadLoginLine(b.section, b.name, b.value, &config, &error)) << b.value;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace qvcs::archive_server
