// The relay's HTTP side: the interim answer for large bodies, the body
// bound and the budget of bodies in flight, chunked bodies, strict heads,
// deadlines, slow clients, keep-alive and the health endpoint.
#include "relay_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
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

  // One whole answer: its head and as many bytes as its Content-Length.
  std::string ReadAnswer() {
    std::string answer = ReadHead();
    const std::size_t at = answer.find("Content-Length: ");
    if (at == std::string::npos) return answer;
    std::size_t left = std::stoul(answer.substr(at + 16));
    char buffer[4096];
    while (left > 0) {
      const ssize_t n = recv(fd_, buffer, std::min(left, sizeof buffer), 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      left -= static_cast<std::size_t>(n);
    }
    return answer;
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

using Clock = std::chrono::steady_clock;

// A scripted server that answers every 4-byte request with one value.
ScriptedServer::Script AnswersThree() {
  return [](PeerSide& side) {
    while (side.Read(4)) side.Write(ReplyBytes().U32(3).bytes);
  };
}

TEST(RelayService, OversizeBodyIsRefusedAtOnceAndTheConnectionClosedUnread) {
  InProcessRelay relay;
  for (const bool expectContinue : {true, false}) {
    RawClient client(relay.port());
    const auto started = Clock::now();
    // Nine exabytes announced: nothing of it is ever read.
    ASSERT_TRUE(client.Send(PostHead(uint64_t{1} << 63, expectContinue)));
    if (!expectContinue) {
      ASSERT_TRUE(client.Send(std::string(64 * 1024, 'x')));
    }
    const std::string head = client.ReadHead();
    EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 413") << head;
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
    EXPECT_EQ(client.ReadToEnd(),
              "{ \"connectionId\" : \"NewConection\", " + ErrorOf("request body too large"));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << expectContinue;
  }
}

TEST(RelayService, StrictHeadsAndChunksAndNoRangesOnPost) {
  ScriptedServer server(AnswersThree());
  InProcessRelay relay;
  const std::string body = RequestBody({.port = server.port()}, {Int(0)}, "I", "NewConection");
  const std::string size = std::to_string(body.size());
  char hexSize[17];
  std::snprintf(hexSize, sizeof hexSize, "%zx", body.size());
  const std::string start = "POST /archive HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {start + "Content-Length: " + size + "\r\nContent-Length: 1\r\n\r\n" + body, "400"},
      {start + "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n\r\n" + body,
       "200"},
      {start + "Transfer-Encoding: chunked\r\n\r\n" + hexSize + "\r\n" + body + "\r\n0\r\n\r\n",
       "200"},
      {start + "Transfer-Encoding: chunked\r\n\r\n" + hexSize + "\r\n" + body + "0\r\n\r\n",
       "400"},  // the data's CRLF is missing
      {start + "Transfer-Encoding: chunked\r\nContent-Length: " + size + "\r\n\r\n" + body, "400"},
      {start + "Range: bytes=0-5\r\nContent-Length: " + size + "\r\n\r\n" + body, "200"},
  };
  for (const Case& c : cases) {
    RawClient client(relay.port());
    ASSERT_TRUE(client.Send(c.request));
    const std::string answer = client.ReadAnswer();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request << "\n" << answer;
    if (c.status == "200") {
      EXPECT_NE(answer.find(ResultOf({Int(3)})), std::string::npos);
    }
  }
}

TEST(RelayService, KeepAliveServesThousandsOfRequestsOnOneConnection) {
  InProcessRelay relay;
  RawClient client(relay.port());
  for (int i = 0; i < 1500; ++i) {
    ASSERT_TRUE(client.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    const std::string answer = client.ReadAnswer();
    ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << i;
    ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << i;
  }
}

TEST(RelayService, SlowClientsHoldNoWorkerAndHealthStillAnswers) {
  ScriptedServer server(AnswersThree());
  RelayConfig config = InProcessRelay::TestConfig();
  config.workers = 2;
  InProcessRelay relay(config);
  // A thousand clients in the middle of a head, and some in the middle of a
  // body: none of them ends its request.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 1000; ++i) {
    slow.push_back(std::make_unique<RawClient>(relay.port()));
    ASSERT_TRUE(slow.back()->Send("POST /archive HTTP/1.1\r\nHost: x\r\n")) << i;
  }
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<RawClient>(relay.port()));
    ASSERT_TRUE(slow.back()->Send(PostHead(100, false) + "{ \"server\"")) << i;
  }
  const auto started = Clock::now();
  RawClient health(relay.port());
  ASSERT_TRUE(health.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(health.ReadAnswer().substr(0, 15), "HTTP/1.1 200 OK");
  // Far below the deadline of the slow ones; the figure itself is measured
  // in the benchmarks.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  const Answer answer = Exchange(relay.port(), {.port = server.port()}, {Int(0)}, "I");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.rest, ResultOf({Int(3)}));
}

TEST(RelayService, RequestsNotCompleteByTheirDeadlineAreClosed) {
  RelayConfig config = InProcessRelay::TestConfig();
  config.httpTimeout = std::chrono::milliseconds(200);
  InProcessRelay relay(config);
  RawClient idle(relay.port());
  RawClient inHead(relay.port());
  RawClient inBody(relay.port());
  ASSERT_TRUE(inHead.Send("POST /archive HTTP/1.1\r\n"));
  ASSERT_TRUE(inBody.Send(PostHead(100, false) + "{"));
  // Each sees its connection closed, with no answer (the safety net of the
  // raw client would make this an empty read after ten seconds instead).
  const auto started = Clock::now();
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_EQ(inHead.ReadToEnd(), "");
  EXPECT_EQ(inBody.ReadToEnd(), "");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST(RelayService, LargeBodiesPastTheBudgetAreRefusedAtOnceSmallOnesPass) {
  ScriptedServer server(AnswersThree());
  RelayConfig config = InProcessRelay::TestConfig();
  config.bodyBudget = 1 << 20;
  InProcessRelay relay(config);
  // A body of 900 KiB on its way holds most of the budget from the moment
  // the relay invites it.
  RawClient holding(relay.port());
  ASSERT_TRUE(holding.Send(PostHead(900 * 1024, true)));
  ASSERT_EQ(holding.ReadHead(), "HTTP/1.1 100 Continue\r\n\r\n");

  RawClient large(relay.port());
  ASSERT_TRUE(large.Send(PostHead(200 * 1024, false)));
  const std::string refused = large.ReadAnswer();
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
  EXPECT_NE(refused.find(ErrorOf("relay overloaded")), std::string::npos) << refused;
  const Answer small = Exchange(relay.port(), {.port = server.port()}, {Int(0)}, "I");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.rest, ResultOf({Int(3)}));
}

TEST(RelayService, ConversationTableFitsTheDescriptorLimit) {
  // Each conversation in use takes a client and a server connection; 64
  // descriptors stay the relay's own.
  EXPECT_EQ(ConversationsFor(20000, 4096), 4096);
  EXPECT_EQ(ConversationsFor(1024, 4096), 480);
  EXPECT_EQ(ConversationsFor(32, 4096), 1);
}

}  // namespace

}  // namespace qvcs::relay
