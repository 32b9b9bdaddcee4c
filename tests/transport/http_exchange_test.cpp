#include "transport/http_exchange.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "logged_lines.h"
#include "loopback_relay.h"
#include "support/capture.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"
#include "transport/connection_id.h"
#include "transport/json_body.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// A self-signed certificate for 127.0.0.1 and its key, made for these tests
// only (P-256, valid until 2126). No trust store holds it.
constexpr const char* kSelfSignedCertificate =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBmjCCAUGgAwIBAgIUNua8157ZVxrUYe1V7szY9ZAzw6kwCgYIKoZIzj0EAwIw\n"
    "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxMjEzNTAxOFoYDzIxMjYxMTE4\n"
    "MTM1MDE4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAASawxESznWJibQWcdX2ro9MLsPURMUXE0JVL3E89Xi6OxsAkY8qV2wZ\n"
    "5eP4VReJERmTG9a2g6EHDLVfOjaRPa4Xo28wbTAdBgNVHQ4EFgQUpmFsRoSZqYP/\n"
    "V1iVdrdGXl1o2bAwHwYDVR0jBBgwFoAUpmFsRoSZqYP/V1iVdrdGXl1o2bAwDwYD\n"
    "VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARhwR/AAABgglsb2NhbGhvc3QwCgYIKoZI\n"
    "zj0EAwIDRwAwRAIgTtVmsz3c7o6H6/cFk7ZY+6vyI89vYFLB6ur07hpeejACIBxP\n"
    "pd/WvItgawkDbmVykVJ9LMDElsQEprvl0fu0h4Is\n"
    "-----END CERTIFICATE-----\n";
constexpr const char* kSelfSignedKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgrNv9eqbC2R8bE3xg\n"
    "q1Em3563YtshoT48kBDskkNNWrahRANCAASawxESznWJibQWcdX2ro9MLsPURMUX\n"
    "E0JVL3E89Xi6OxsAkY8qV2wZ5eP4VReJERmTG9a2g6EHDLVfOjaRPa4X\n"
    "-----END PRIVATE KEY-----\n";

Bytes Unread(const RelayChannel& channel) {
  if (!channel.reply) return {};
  return Bytes(channel.reply.get() + channel.replyPosition,
               channel.reply.get() + channel.replyLength);
}

// The 4 bytes of each value, least significant first.
Bytes Values(std::initializer_list<uint32_t> values) {
  Bytes bytes;
  for (const uint32_t v : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  return bytes;
}

std::string Answer(const std::string& id, std::initializer_list<uint32_t> values) {
  std::string answer = "{ \"connectionId\" : \"" + id + "\", \"result\" : [";
  const char* separator = " ";
  for (const uint32_t v : values) {
    answer += separator + std::string("{\"i\" : ") + std::to_string(v) + "}";
    separator = ", ";
  }
  return answer + " ] }";
}

// A loopback port that refuses connections: bound, so no one else takes it
// while the test runs, but not listening.
class RefusingPort {
 public:
  RefusingPort() {
    socket_ = BindLoopback(0, &port_);
    EXPECT_GE(socket_, 0);
  }
  ~RefusingPort() { close(socket_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

class HttpExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty registry: the relay's certificate is not trusted.
    UseRegistry("");
    SetConnectionId(kNewConnectionId);
    ASSERT_EQ(HTTPGlobalInit(), 0);
    UseRelay(std::make_unique<LoopbackRelay>());
  }
  void TearDown() override {
    curl_global_cleanup();
    unsetenv("SORVENEL_REGISTRY");
    SetConnectionId(kNewConnectionId);
  }

  void UseRegistry(const std::string& content) {
    setenv("SORVENEL_REGISTRY", dir_.Write("registry.ini", content).c_str(), 1);
  }
  void UseRelay(std::unique_ptr<LoopbackRelay> relay) {
    relay_ = std::move(relay);
    url_ = relay_->Url("/archive");
    channel_.url = url_.c_str();
  }

  // Appends the connect request's items and exchanges them.
  int32_t SendConnect(const char* type = "VeZevedod") {
    ConversationAddInteger(&channel_, 0);
    ConversationAddData(&channel_, {1, 0, 0, 0, 0, 0, 0, 0});
    return Send(type);
  }
  int32_t Send(const char* type = "VeZevedod", const char* descriptor = "H") {
    int32_t result = 0;
    logged_ = LoggedLines(
        Capture([&] { result = SendConversation(&channel_, type, "srv1", 811, descriptor); }).err);
    return result;
  }

  TempDir dir_;
  std::unique_ptr<LoopbackRelay> relay_;
  std::string url_;
  RelayChannel channel_;
  std::vector<std::string> logged_;
};

TEST_F(HttpExchangeTest, PostsTheBodyWithItsOneHeaderAndLoadsTheAnswer) {
  relay_->Answer(200, Answer("c7", {265, 1}));
  ReplyAppendInt(&channel_, 99);  // unread from before: the answer goes behind it

  EXPECT_EQ(SendConnect(), 0);
  EXPECT_THAT(logged_, ElementsAre());
  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/archive");
  EXPECT_EQ(requests[0].body,
            "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"srv1\", \"port\" : 811 }, "
            "\"data\" : [{\"i\" : 0}, {\"d\" : \"AQAAAAAAAAA=\"}], \"response\" : \"H\" , "
            "\"connectionId\" : \"NewConection\" }");
  EXPECT_EQ(requests[0].contentType, "application/json");
  // libcurl's own headers and the one the exchange adds; no user agent.
  std::set<std::string> names;
  for (const auto& [name, value] : requests[0].headers) {
    if (name.starts_with("REMOTE_") || name.starts_with("LOCAL_")) continue;  // the server's notes
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));

  EXPECT_EQ(Unread(channel_), Values({99, 265, 1}));
  EXPECT_STREQ(ConnectionId(), "c7");
  EXPECT_TRUE(channel_.conversation.empty());
  EXPECT_EQ(channel_.lastResult, CURLE_OK);
}

TEST_F(HttpExchangeTest, EveryRequestCarriesTheIdentifierOfTheLastAnswer) {
  int next = 1;
  relay_->Script([&next](const httplib::Request&, httplib::Response& response) {
    response.set_content(Answer("c" + std::to_string(next++), {0}), "application/json");
  });
  RelayChannel login;
  const std::string loginUrl = relay_->Url("/proxy");
  login.url = loginUrl.c_str();

  EXPECT_EQ(SendConnect(), 0);
  ConversationAddInteger(&login, 6628);
  EXPECT_EQ(SendConversation(&login, kLoginServerType, "login1", 31450, "I"), 0);
  EXPECT_EQ(SendConnect(), 0);

  const auto requests = relay_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(requests[0].body, HasSubstr("\"connectionId\" : \"NewConection\" }"));
  EXPECT_EQ(requests[1].path, "/proxy");
  EXPECT_THAT(requests[1].body, HasSubstr("\"type\" : \"ReRover\""));
  EXPECT_THAT(requests[1].body, HasSubstr("\"connectionId\" : \"c1\" }"));
  EXPECT_THAT(requests[2].body, HasSubstr("\"connectionId\" : \"c2\" }"));
  EXPECT_STREQ(ConnectionId(), "c3");
}

// The login service's replies begin with a status, and a failing
// authentication (message 6003) adds a detail value.
TEST_F(HttpExchangeTest, LoginRepliesGiveTheirStatusFirst) {
  struct Case {
    const char* type;
    int32_t message;
    std::initializer_list<uint32_t> reply;
    int32_t result;
    int32_t detail;
    Bytes unread;
  };
  const Case cases[] = {
      {"ReRover", 6628, {0, 77}, 0, -99, Values({77})},
      {"rErOvEr", 6628, {17, 77}, 17, -99, Values({77})},
      {"ReRover", 6003, {6, 42, 77}, 6, 42, Values({77})},
      {"ReRover", 6003, {4, 77}, 4, -99, Values({77})},
      {"ReRover", 6003, {0, 77}, 0, -99, Values({77})},
      {"ReRover", 6003, {6}, 4, -99, {}},  // the detail is missing
      {"ReRover", 6628, {}, 4, -99, {}},   // the status is missing
      {"VeZevedod", 6003, {6, 42}, 0, -99, Values({6, 42})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.message));
    relay_->Answer(200, Answer("c1", c.reply));
    ReplyReset(&channel_);
    loginStatusDetail = -99;
    ConversationAddInteger(&channel_, c.message);
    ConversationAddInteger(&channel_, 0);
    EXPECT_EQ(Send(c.type, "C0 I"), c.result);
    EXPECT_EQ(loginStatusDetail, c.detail);
    EXPECT_EQ(Unread(channel_), c.unread);
  }
}

TEST_F(HttpExchangeTest, NothingIsPostedWithoutArgumentsOrItems) {
  ConversationAddInteger(&channel_, 0);
  const Captured c = Capture([&] {
    EXPECT_EQ(SendConversation(nullptr, "VeZevedod", "srv1", 811, "H"), 2);
    EXPECT_EQ(SendConversation(&channel_, nullptr, "srv1", 811, "H"), 2);
    EXPECT_EQ(SendConversation(&channel_, "VeZevedod", nullptr, 811, "H"), 2);
  });
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(channel_.conversation.size(), 1u);  // untouched

  ConversationClear(&channel_);
  EXPECT_EQ(Send(), 1);
  EXPECT_THAT(logged_, ElementsAre("Error calculating conversation size"));
  EXPECT_TRUE(relay_->requests().empty());
}

TEST_F(HttpExchangeTest, ARelayThatCannotBeReachedFailsTheTransfer) {
  const RefusingPort refusing;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/archive";
  channel_.url = url.c_str();
  EXPECT_EQ(SendConnect(), -1);
  EXPECT_THAT(logged_, ElementsAre("curl_easy_perform() failed: Couldn't connect to server : E"));
  EXPECT_EQ(channel_.lastResult, CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(channel_.conversation.empty());
  EXPECT_STREQ(ConnectionId(), kNewConnectionId);
}

TEST_F(HttpExchangeTest, TheHttpStatusIsNotLookedAt) {
  relay_->Answer(500, Answer("c5", {2, 0}));
  EXPECT_EQ(SendConnect(), 0);
  EXPECT_EQ(Unread(channel_), Values({2, 0}));
  EXPECT_STREQ(ConnectionId(), "c5");
}

TEST_F(HttpExchangeTest, ARelaysFailureAnswerLeavesTheReplyShort) {
  relay_->Answer(502, R"({ "connectionId" : "c9", "error" : "busy" })");
  EXPECT_EQ(SendConnect(), 0);
  EXPECT_THAT(logged_, ElementsAre("inerror=error : E",
                                   "Failed to convert json response to buffer: "
                                   R"({ "connectionId" : "c9", "error" : "busy" } : E)"));
  EXPECT_EQ(Unread(channel_), Bytes{});
  EXPECT_STREQ(ConnectionId(), "c9");
}

TEST_F(HttpExchangeTest, AnAnswerCutOffByTheRelayIsParsedAsFarAsItGoes) {
  relay_->Script([](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          const std::string part = R"({ "connectionId" : "c5", "result" : [ {"i" : 7}, {"i" : 8)";
          sink.write(part.data(), part.size());
          return false;  // hangs up before the declared length
        });
  });
  EXPECT_EQ(SendConnect(), -1);
  EXPECT_THAT(logged_,
              ElementsAre("curl_easy_perform() failed: Transferred a partial file : E",
                          "Error parsing integer value from JSON",
                          "Failed to convert json response to buffer: "
                          R"({ "connectionId" : "c5", "result" : [ {"i" : 7}, {"i" : 8 : E)"));
  EXPECT_EQ(channel_.lastResult, CURLE_PARTIAL_FILE);
  EXPECT_EQ(Unread(channel_), Values({7}));
  EXPECT_STREQ(ConnectionId(), "c5");
}

TEST_F(HttpExchangeTest, AnEmptyAnswerIsNoAnswer) {
  relay_->Answer(200, "");
  EXPECT_EQ(SendConnect(), 0);
  EXPECT_THAT(logged_, ElementsAre());
  EXPECT_EQ(channel_.reply, nullptr);
}

TEST_F(HttpExchangeTest, ALargeBodyArrivesWhole) {
  relay_->Answer(200, Answer("c1", {2, 0}));
  Bytes block(3 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ConversationAddData(&channel_, Bytes(block));
  const std::optional<RequestBody> expected =
      BuildJSONConversation(&channel_, "VeZevedod", "srv1", 811, "H");
  ASSERT_TRUE(expected);
  EXPECT_EQ(Send(), 0);
  ASSERT_EQ(relay_->requests().size(), 1u);
  EXPECT_EQ(relay_->requests()[0].body, expected->view());
}

// With a self-signed certificate, verification fails exactly when the
// registry trusts the relay's certificate; otherwise it is turned off.
TEST_F(HttpExchangeTest, TheCertificateIsVerifiedOnlyWhenTrusted) {
  UseRelay(std::make_unique<LoopbackRelay>(
      std::make_unique<httplib::SSLServer>(dir_.Write("relay.crt", kSelfSignedCertificate).c_str(),
                                           dir_.Write("relay.key", kSelfSignedKey).c_str()),
      "https"));
  relay_->Answer(200, Answer("c1", {2, 0}));
  struct Case {
    const char* registry;
    int32_t result;
  };
  const Case cases[] = {
      {"[Software\\Corvane\\ReRover]\nIsTrustedCertificate=1\n", -1},
      {"[Software\\Corvane\\ReRover]\nIsTrustedCertificate=1 always\n", -1},
      {"[Software\\Corvane\\ReRover]\nIsTrustedCertificate=0\n", 0},
      {"[Software\\Corvane\\ReRover]\nIsTrustedCertificate=yes\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry);
    UseRegistry(c.registry);
    ReplyReset(&channel_);
    EXPECT_EQ(SendConnect(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Unread(channel_), Values({2, 0}));
    } else {
      EXPECT_THAT(logged_, ElementsAre("curl_easy_perform() failed: SSL peer certificate or SSH "
                                       "remote key was not OK : E",
                                       "HTTPSendMessage:relay certificate refused: SSL certificate "
                                       "problem: self-signed certificate : E"));
      EXPECT_EQ(channel_.lastResult, CURLE_PEER_FAILED_VERIFICATION);
    }
  }
  EXPECT_EQ(relay_->requests().size(), 3u);
}

TEST(HTTPWriteCallback, GrowsTheAnswerByEachChunk) {
  std::optional<std::string> answer;
  char first[] = "{ \"connectionId\"";
  char second[] = " : \"c1\" }";
  EXPECT_EQ(HTTPWriteCallback(first, 1, 16, &answer), 16u);
  EXPECT_EQ(HTTPWriteCallback(second, 3, 3, &answer), 9u);
  EXPECT_EQ(answer, "{ \"connectionId\" : \"c1\" }");
}

TEST(HTTPWriteCallback, AnAnswerThatCannotGrowIsDropped) {
  std::optional<std::string> answer = "abc";
  std::string chunk(100, 'x');
  const Captured c = Capture([&] {
    FailNextAllocation(100);
    EXPECT_EQ(HTTPWriteCallback(chunk.data(), 1, chunk.size(), &answer), 0u);
  });
  EXPECT_TRUE(AllocationFailed());
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("Unable to allocate 101 bytes for callback buffer : E"));
  EXPECT_FALSE(answer);
}

}  // namespace
