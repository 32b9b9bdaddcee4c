// The relay's HTTP side: the interim answer for large bodies, the body
// bound, chunked bodies and the health endpoint.
#include "relay_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "relay_fixture.h"

namespace qvcs::relay {

namespace {

// A raw HTTP connection, for control over when the body is sent.
class RawClient {
 public:
  explicit RawClient(int32_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // A safety net against a hang, not a timing assertion.
    const timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }

  bool Send(const std::string& text) {
    return connected_ &&
           send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Everything up to and including the blank line after the head.
  std::string ReadHead() {
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) head += c;
    return head;
  }

  std::string ReadToEnd() {
    std::string rest;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0)
      rest.append(buffer, static_cast<std::size_t>(n));
    return rest;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string PostHead(std::size_t length, bool expectContinue) {
  return "POST /archive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(length) + "\r\n" + (expectContinue ? "Expect: 100-continue\r\n" : "") +
         "\r\n";
}

TEST(RelayService, AnswersExpectContinueBeforeTheBodyIsSent) {
  ScriptedServer server([](PeerSide& side) {
    if (side.Read(4 + 2 * 1024 * 1024)) side.Write(ReplyBytes().U32(2).U32(0).bytes);
    side.WaitForClose();
  });
  InProcessRelay relay;
  const std::string body =
      RequestBody({.port = server.port()}, {Int(0), Data(std::string(2 * 1024 * 1024, 'x'))}, "H",
                  "NewConection");
  RawClient client(relay.port());
  ASSERT_TRUE(client.Send(PostHead(body.size(), true)));
  // Nothing of the body has gone out yet: only the relay can speak now.
  EXPECT_EQ(client.ReadHead(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.Send(body));
  const std::string head = client.ReadHead();
  EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
  EXPECT_NE(client.ReadToEnd().find(ResultOf({Int(2), Int(0)})), std::string::npos);
}

TEST(RelayService, RefusesBodiesOverTheBoundBeforeReadingThem) {
  RelayConfig config = InProcessRelay::TestConfig();
  config.maxBodyBytes = 1000;
  InProcessRelay relay(config);
  ScriptedServer server([](PeerSide& side) {
    if (side.Read(4)) side.Write(ReplyBytes().U32(3).bytes);
    side.WaitForClose();
  });

  {  // Announced with Expect: refused in place of the interim answer.
    RawClient client(relay.port());
    ASSERT_TRUE(client.Send(PostHead(1001, true)));
    const std::string head = client.ReadHead();
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 413") << head;
    EXPECT_EQ(client.ReadToEnd(),
              "{ \"connectionId\" : \"NewConection\", " + ErrorOf("request body too large"));
  }
  // Sent straight away: refused all the same.
  const std::string large =
      RequestBody({.port = server.port()}, {Data(std::string(1000, 'x'))}, "I", "NewConection");
  const Answer refused = Post(relay.port(), large);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.rest, ErrorOf("request body too large"));

  // Without a length (chunked) the bound holds while the body arrives.
  httplib::Client client("127.0.0.1", relay.port());
  const auto chunked = [](const std::string& body) {
    return [body](std::size_t offset, httplib::DataSink& sink) {
      sink.write(body.data() + offset, std::min<std::size_t>(100, body.size() - offset));
      if (offset + 100 >= body.size()) sink.done();
      return true;
    };
  };
  const auto tooLarge = client.Post("/archive", chunked(large), "application/json");
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  const std::string small = RequestBody({.port = server.port()}, {Int(0)}, "I", "NewConection");
  const auto fits = client.Post("/archive", chunked(small), "application/json");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  EXPECT_NE(fits->body.find(ResultOf({Int(3)})), std::string::npos);
}

TEST(RelayService, HealthTellsTheConversationsHeld) {
  ScriptedServer server([](PeerSide& side) {
    if (side.Read(4)) side.Write(ReplyBytes().U32(3).bytes);
    side.WaitForClose();
  });
  InProcessRelay relay;
  httplib::Client client("127.0.0.1", relay.port());
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{ \"status\" : \"ok\", \"conversations\" : 0 }");
  ASSERT_EQ(Exchange(relay.port(), {.port = server.port()}, {Int(0)}, "I").status, 200);
  health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "{ \"status\" : \"ok\", \"conversations\" : 1 }");
}

}  // namespace

}  // namespace qvcs::relay
