// Conversations: one connection per conversation and server, reused by its
// later requests, never shared with another conversation, closed after a
// logoff and when idle, forgotten when idle or when a full table needs the
// place; refused requests take none; identifiers only the relay hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "relay_fixture.h"
#include "support/bounded_wait.h"
#include "support/loopback_socket.h"

namespace qvcs::relay {

namespace {

// Serves requests of three integers (k, 0, 0) until the relay closes,
// answering k and the number of the connection (1 for the first accepted).
class EchoServer {
 public:
  // The handler runs once for each accepted connection. It answers each 12-byte request and stops
  // when a read or a write fails.
  EchoServer()
      : server_([this](PeerSide& side) {
          // The counter is atomic, so connections handled at the same time still get distinct
          // numbers, starting at 1.
          const uint32_t number = ++connections_;
          std::vector<uint8_t> request;
          while (side.Read(12, &request)) {
            // Only the request's first four bytes are echoed, read little-endian. The other eight
            // bytes are read and dropped.
            if (!side.Write(ReplyBytes().U32(LoadLE32(request.data())).U32(number).bytes)) return;
          }
        }) {}
  int32_t port() const { return server_.port(); }
  int32_t accepted() const { return server_.accepted(); }

 private:
  // Declared before server_, so it is constructed before the server whose handler uses it, and
  // destroyed after it.
  std::atomic<uint32_t> connections_{0};
  ScriptedServer server_;
};

// The answer's rest holds two integers: k echoed back, and the number of the server connection
// that carried the request.
Answer Ask(const InProcessRelay& relay, int32_t serverPort, uint32_t k, std::string_view id) {
  return Exchange(relay.port(), {.port = serverPort}, {Int(k), Int(0), Int(0)}, "I I", id);
}

bool IsFreshIdentifier(const std::string& id) {
  // Exactly 32 lowercase hex digits. "NewConection" fails both on its length and on its letters.
  return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ConversationTable, OneConnectionPerConversationAndServer) {
  EchoServer first;
  EchoServer second;
  InProcessRelay relay;

  // Connection number 1 shows that this request opened the server's first connection.
  const Answer a = Ask(relay, first.port(), 1, "NewConection");
  ASSERT_TRUE(IsFreshIdentifier(a.id)) << a.text;
  EXPECT_EQ(a.rest, ResultOf({Int(1), Int(1)}));
  const Answer again = Ask(relay, first.port(), 2, a.id);
  EXPECT_EQ(again.id, a.id);
  // Connection 1 again, and still only one accept so far: the relay reused the conversation's
  // connection.
  EXPECT_EQ(again.rest, ResultOf({Int(2), Int(1)}));  // the same connection

  const Answer b = Ask(relay, first.port(), 3, "NewConection");
  EXPECT_NE(b.id, a.id);
  // Connection 2: the new conversation did not borrow a's connection.
  EXPECT_EQ(b.rest, ResultOf({Int(3), Int(2)}));  // a connection of its own
  EXPECT_EQ(Ask(relay, first.port(), 4, a.id).rest, ResultOf({Int(4), Int(1)}));
  EXPECT_EQ(Ask(relay, first.port(), 5, b.id).rest, ResultOf({Int(5), Int(2)}));

  // Another server in the same conversation: its own connection there.
  const Answer other = Ask(relay, second.port(), 6, a.id);
  EXPECT_EQ(other.id, a.id);
  EXPECT_EQ(other.rest, ResultOf({Int(6), Int(1)}));
  // Two connections on the first server, one each for a and b, across five requests.
  EXPECT_EQ(first.accepted(), 2);
  EXPECT_EQ(second.accepted(), 1);
}

TEST(ConversationTable, IdentifiersNotHandedOutGetAFreshOne) {
  EchoServer server;
  InProcessRelay relay;
  const Answer known = Ask(relay, server.port(), 1, "NewConection");
  std::set<std::string> seen = {known.id};
  // sent[1] is well-formed but was never handed out, and sent[4] is one character short of a real
  // identifier. Each must get a new identifier and a new server connection.
  const std::string sent[] = {"NewConection", "0123456789abcdef0123456789abcdef", "",
                              std::string(200, 'a'), known.id.substr(0, 31)};
  for (const std::string& id : sent) {
    const Answer answer = Ask(relay, server.port(), 2, id);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(IsFreshIdentifier(answer.id)) << answer.id;
    EXPECT_TRUE(seen.insert(answer.id).second) << "identifier given twice: " << answer.id;
  }
  // One connection for the known conversation plus one for each of the five refused identifiers: 1
  // + 5 = 6.
  EXPECT_EQ(server.accepted(), 1 + std::size(sent));

  // A bad body keeps a live conversation's identifier and hands out none.
  const Target target{.port = server.port()};
  // The body {Int(0)} with descriptor "Q" is the bad body. A known identifier comes back
  // unchanged; an unknown one comes back as "NewConection".
  EXPECT_EQ(Exchange(relay.port(), target, {Int(0)}, "Q", known.id).id, known.id);
  EXPECT_EQ(Exchange(relay.port(), target, {Int(0)}, "Q", sent[1]).id, "NewConection");
  // Still connection 1, so the bad request did not drop the conversation's connection.
  EXPECT_EQ(Ask(relay, server.port(), 3, known.id).rest, ResultOf({Int(3), Int(1)}));
}

TEST(ConversationTable, IdleConversationIsClosedAndForgotten) {
  std::promise<void> closed;
  ScriptedServer server([&](PeerSide& side) {
    std::vector<uint8_t> request;
    if (!side.Read(12, &request)) return;
    side.Write(ReplyBytes().U32(LoadLE32(request.data())).U32(0).bytes);
    side.WaitForClose();
    // Only the connection of the first request, where k = 1, fulfils the promise. Without this
    // check, the later request's connection could call set_value a second time, which throws.
    if (request[0] == 1) closed.set_value();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  config.idleTimeout = std::chrono::milliseconds(50);
  InProcessRelay relay(config);

  const Answer first = Ask(relay, server.port(), 1, "NewConection");
  ASSERT_EQ(first.status, 200);
  auto relayClosed = closed.get_future();
  ASSERT_TRUE(ReadyWithin(relayClosed)) << "the relay never closed the idle connection";
  const Answer later = Ask(relay, server.port(), 2, first.id);
  EXPECT_EQ(later.status, 200);
  // A new identifier and a second accept show that the idle conversation was forgotten, not just
  // disconnected.
  EXPECT_NE(later.id, first.id);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(ConversationTable, SixtyFourConcurrentConversationsNeverMix) {
  constexpr int kConversations = 64;
  constexpr int kRequests = 5;
  EchoServer server;
  RelayConfig config = InProcessRelay::TestConfig();
  // One worker for each of the 64 client threads.
  config.workers = kConversations;
  InProcessRelay relay(config);

  std::vector<std::string> ids(kConversations);
  std::vector<std::string> failures(kConversations);
  std::vector<std::thread> clients;
  for (int c = 0; c < kConversations; ++c) {
    clients.emplace_back([&, c] {
      std::string id = "NewConection";
      std::string connection;  // the answer's part after the echoed k
      for (int r = 0; r < kRequests; ++r) {
        // For example, conversation 3, request 2 sends k = 3002, so no two requests share an echo.
        const uint32_t k = static_cast<uint32_t>(c * 1000 + r);
        const Answer answer = Ask(relay, server.port(), k, id);
        const std::string prefix = "\"result\" : [ {\"i\" : " + std::to_string(k) + "}, ";
        // min keeps substr from starting past the end when rest is shorter than the prefix; past
        // the end, substr would throw.
        const std::string after = answer.rest.substr(std::min(prefix.size(), answer.rest.size()));
        // From the second request on, both the identifier and the connection number must match the
        // first answer of the same thread.
        if (answer.status != 200 || answer.rest.rfind(prefix, 0) != 0 ||
            (r > 0 && (answer.id != id || after != connection))) {
          // Each thread writes only its own slot of failures and ids, so no lock is needed. The
          // joins below come before any read.
          failures[c] = answer.text;
          return;
        }
        id = answer.id;
        connection = after;
      }
      ids[c] = id;
    });
  }
  for (auto& client : clients) client.join();
  for (int c = 0; c < kConversations; ++c) EXPECT_EQ(failures[c], "") << "conversation " << c;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), std::size_t{kConversations});
  // 64 distinct identifiers and 64 accepts: one connection for each conversation, reused for all
  // five of its requests.
  EXPECT_EQ(server.accepted(), kConversations);
}

// A request carrying an archive message header with message id `message`.
std::vector<Item> Message(uint32_t message) {
  // An 8-byte header: the message id in the first four bytes, little-endian, and zeros after it.
  std::string header(8, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(header.data()), message);
  return {Int(0), Data(header)};
}

TEST(ConversationTable, LogoffClosesTheServerConnectionAndTheConversationGoesOn) {
  std::promise<void> firstClosed;
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    const int number = ++connections;
    while (side.Read(12)) side.Write(ReplyBytes().U32(2).U32(0).bytes);
    if (number == 1) firstClosed.set_value();
  });
  InProcessRelay relay;  // idle times of 30 s: only the logoff can close it

  const Answer logon = Exchange(relay.port(), {.port = server.port()}, Message(6003), "H");
  ASSERT_EQ(logon.status, 200);
  // After the logon, the relay holds one idle link to the server.
  EXPECT_EQ(relay.service().IdleServerLinks(), 1u);
  const Answer logoff =
      Exchange(relay.port(), {.port = server.port()}, Message(6004), "H", logon.id);
  ASSERT_EQ(logoff.status, 200);
  EXPECT_EQ(logoff.rest, ResultOf({Int(2), Int(0)}));
  // Right after the logoff answer there is no idle link left, before the server has even seen the
  // close.
  EXPECT_EQ(relay.service().IdleServerLinks(), 0u);
  auto closed = firstClosed.get_future();
  ASSERT_TRUE(ReadyWithin(closed)) << "the server never saw the connection close";

  // Logging on again over the same conversation opens a new connection.
  const Answer again =
      Exchange(relay.port(), {.port = server.port()}, Message(6003), "H", logon.id);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.id, logon.id);
  // The same identifier, but a second accept: the conversation outlived its closed link.
  EXPECT_EQ(server.accepted(), 2);
}

TEST(ConversationTable, ServerConnectionIdleForItsOwnTimeIsClosedTheConversationKept) {
  std::promise<void> closed;
  ScriptedServer server([&](PeerSide& side) {
    if (!side.Read(12)) return;
    side.Write(ReplyBytes().U32(1).U32(0).bytes);
    side.WaitForClose();
    closed.set_value();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  // Only the link timeout is shortened. The conversation's own idle time stays at 30 seconds.
  config.linkIdleTimeout = std::chrono::milliseconds(50);
  InProcessRelay relay(config);

  const Answer first = Ask(relay, server.port(), 1, "NewConection");
  ASSERT_EQ(first.status, 200);
  auto relayClosed = closed.get_future();
  ASSERT_TRUE(ReadyWithin(relayClosed)) << "the relay never closed the idle connection";
  // The link was closed, but the conversation stays in the table.
  EXPECT_EQ(relay.service().ConversationCount(), 1u);
  EXPECT_EQ(relay.service().IdleServerLinks(), 0u);
}

TEST(ConversationTable, RefusedRequestsTakeNoPlaceAndAFullTableMakesRoom) {
  EchoServer server;
  int unusedPort = 0;
  // Port 0 binds any free port and reports it in unusedPort. Without listen, a connection to it is
  // refused.
  const int unused = BindLoopback(0, &unusedPort);  // bound, not listening: refuses
  RelayConfig config = InProcessRelay::TestConfig();
  config.maxConversations = 2;
  InProcessRelay relay(config);

  // A flood of requests for servers the relay will not or cannot reach.
  for (int i = 0; i < 200; ++i) {
    const Answer refused = Exchange(relay.port(), {.name = "192.0.2.7", .port = server.port()},
                                    {Int(0), Int(0), Int(0)}, "I I");
    ASSERT_EQ(refused.status, 403) << i;
    ASSERT_EQ(refused.id, "NewConection") << i;
  }
  const Answer unreachable = Ask(relay, unusedPort, 1, "NewConection");
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.id, "NewConection");
  // None of the 201 refused or failed requests took a place in a table that has room for only two.
  EXPECT_EQ(relay.service().ConversationCount(), 0u);
  close(unused);

  // Three conversations in a table of two: the third takes the place of
  // the one unused for longest.
  const Answer a = Ask(relay, server.port(), 1, "NewConection");
  const Answer b = Ask(relay, server.port(), 2, "NewConection");
  const Answer c = Ask(relay, server.port(), 3, "NewConection");
  ASSERT_EQ(c.status, 200);
  EXPECT_TRUE(IsFreshIdentifier(c.id));
  // Using b makes a the least recently used conversation, which c is expected to have replaced.
  EXPECT_EQ(Ask(relay, server.port(), 4, b.id).id, b.id);
  const Answer evicted = Ask(relay, server.port(), 5, a.id);
  EXPECT_EQ(evicted.status, 200);
  EXPECT_NE(evicted.id, a.id);
  // The table is still at its limit of two after a is re-created.
  EXPECT_EQ(relay.service().ConversationCount(), 2u);
}

}  // namespace

}  // namespace qvcs::relay
