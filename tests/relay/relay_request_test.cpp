// The request body: how its items reach the server, and which bodies are
// refused before any server is contacted.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "support/bounded_wait.h"

namespace qvcs::relay {

namespace {

// A server that takes `count` request bytes, hands them to the test and
// answers one value.
struct CapturingServer {
  // `received` is declared before `server`, so the promise exists before the server thread can
  // fulfil it, and the server is destroyed first.
  explicit CapturingServer(std::size_t count)
      : server([this, count](PeerSide& side) {
          std::vector<uint8_t> bytes;
          // Reads exactly the size of the expected request, then answers one value for descriptor
          // "I".
          side.Read(count, &bytes);
          received.set_value(bytes);
          side.Write(ReplyBytes().U32(9).bytes);
          side.WaitForClose();
        }) {}

  std::promise<std::vector<uint8_t>> received;
  ScriptedServer server;
};

// Integers travel as 4 little-endian bytes whether given as signed or unsigned 32-bit. Data items
// go out raw with no length prefix, an empty item adds nothing, and NUL bytes pass through.
TEST(RelayRequest, ServerReceivesIntegersLittleEndianAndDataBytesInItemOrder) {
  std::string binary;
  for (int b = 0; b < 256; ++b) binary.push_back(static_cast<char>(b));
  const std::vector<Item> items = {
      Int(0),           Int(-1),         Int(2147483647),
      Int(-2147483648), Int(4294967295), Data(std::string("he\0llo", 6)),
      Data(""),         Data(binary),    Int(7)};
  // Worked values: 2147483647 becomes FF FF FF 7F and -2147483648 becomes 00 00 00 80. Both -1 and
  // 4294967295 become FF FF FF FF.
  std::vector<uint8_t> expected = {0,    0,    0,    0,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0x7F, 0,   0,    0,    0x80, 0xFF, 0xFF,
                                   0xFF, 0xFF, 'h',  'e', 0,    'l',  'l',  'o'};
  expected.insert(expected.end(), binary.begin(), binary.end());
  expected.insert(expected.end(), {7, 0, 0, 0});

  // The capture reads exactly as many bytes as the expected request holds.
  CapturingServer capture(expected.size());
  InProcessRelay relay;
  const Answer answer = Exchange(relay.port(), {.port = capture.server.port()}, items, "I");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.rest, ResultOf({Int(9)}));
  auto received = capture.received.get_future();
  // `ReadyWithin` bounds the wait, so a request that never arrives fails the test instead of
  // hanging it.
  ASSERT_TRUE(ReadyWithin(received)) << "the server never got the request";
  EXPECT_EQ(received.get(), expected);
}

// Other clients may write the same request in any JSON a parser accepts:
// members in another order, unknown members, escapes, no spaces.
TEST(RelayRequest, AcceptsAnyValidSpellingOfTheBody) {
  CapturingServer capture(4);
  InProcessRelay relay;
  const std::string body =
      "{\"connectionId\":\"NewConection\",\"response\":\"I\",\"extra\":[1,{\"x\":null}],"
      "\n\"data\":[{\"d\":\"AAAA\\/w==\"}],\"server\":{\"port\":" +
      std::to_string(capture.server.port()) +
      ",\"name\":\"127.0.0.\\u0031\",\"type\":\"VeZevedod\"}}";
  const Answer answer = Post(relay.port(), body);
  EXPECT_EQ(answer.status, 200) << answer.text;
  auto received = capture.received.get_future();
  ASSERT_TRUE(ReadyWithin(received)) << "the server never got the request";
  EXPECT_EQ(received.get(), (std::vector<uint8_t>{0, 0, 0, 0xFF}));
}

TEST(RelayRequest, RefusesBodiesThatAreNotTheExpectedJsonWithoutContactingTheServer) {
  // Only the final good request should ever reach this server.
  ScriptedServer server([](PeerSide& side) {
    if (side.Read(4)) side.Write(ReplyBytes().U32(9).bytes);
    side.WaitForClose();
  });
  InProcessRelay relay;
  const std::string port = std::to_string(server.port());
  // Builds a valid body in which the items, the descriptor or the whole server member can be
  // swapped for a faulty one.
  const auto body = [&](const std::string& items, const std::string& descriptor = "I",
                        const std::string& serverMember = "") {
    return "{ \"server\" : " +
           (serverMember.empty()
                ? "{ \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : " + port + " }"
                : serverMember) +
           ", \"data\" : [" + items + "], \"response\" : \"" + descriptor +
           "\" , \"connectionId\" : \"NewConection\" }";
  };
  // Covers non-JSON, non-object and trailing text; a missing "response"; port 0, 70000 or a string
  // port; an empty type or missing name; items with both or neither key, unknown or uppercase
  // keys, non-integers, and integers past either 32-bit bound; malformed base64; non-object items;
  // and bad descriptors.
  const std::string bodies[] = {
      "",
      "not json",
      "[1, 2]",
      body("{\"i\" : 0}") + " x",
      "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : " + port +
          " }, \"data\" : [], \"connectionId\" : \"NewConection\" }",
      body("{\"i\" : 0}", "I",
           "{ \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : 0 }"),
      body("{\"i\" : 0}", "I",
           "{ \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : 70000 }"),
      body("{\"i\" : 0}", "I",
           "{ \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : \"1\" }"),
      body("{\"i\" : 0}", "I",
           "{ \"type\" : \"\", \"name\" : \"127.0.0.1\", \"port\" : " + port + " }"),
      body("{\"i\" : 0}", "I", "{ \"type\" : \"VeZevedod\", \"port\" : " + port + " }"),
      body("{\"i\" : 1, \"d\" : \"AAAA\"}"),
      body("{}"),
      body("{\"x\" : 1}"),
      body("{\"I\" : 1}"),
      body("{\"i\" : 1.5}"),
      body("{\"i\" : \"1\"}"),
      body("{\"i\" : 4294967296}"),
      body("{\"i\" : -2147483649}"),
      body("{\"i\" : 99999999999999999999999}"),
      body("{\"d\" : \"abc\"}"),
      body("{\"d\" : \"ab!=\"}"),
      body("{\"d\" : \"====\"}"),
      // Padding anywhere but at the very end.
      body("{\"d\" : \"AA==AAAA\"}"),
      body("{\"d\" : \"AAA=AAAA\"}"),
      body("{\"d\" : \"AA=A\"}"),
      body("{\"d\" : \"A===\"}"),
      body("{\"d\" : 5}"),
      body("5"),
      body("{\"i\" : 0}", "Q"),
      body("{\"i\" : 0}", "D-1"),
      body("{\"i\" : 0}", "T4 I"),
      body("{\"i\" : 0}", "O I E"),
      body("{\"i\" : 0}", "T4 I E O"),
      body("{\"i\" : 0}", "Ax"),
  };
  // Every refusal carries the same connectionId, even for bodies from which none could be parsed.
  for (const std::string& text : bodies) {
    const Answer answer = Post(relay.port(), text);
    EXPECT_EQ(answer.status, 400) << text;
    EXPECT_EQ(answer.id, "NewConection") << text;
    EXPECT_EQ(answer.rest, ErrorOf("bad request body")) << text;
  }
  // Every refusal came before a connection: a good request is the first.
  EXPECT_EQ(Post(relay.port(), body("{\"i\" : 0}")).status, 200);
  // A single accepted connection proves that no refused body reached the server.
  EXPECT_EQ(server.accepted(), 1);
}

}  // namespace

}  // namespace qvcs::relay
