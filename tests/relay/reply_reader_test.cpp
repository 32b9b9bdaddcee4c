// How the relay reads a server's reply: every descriptor token with its
// stop conditions, and the login service's status in front.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "support/bounded_wait.h"

namespace qvcs::relay {

namespace {

// Every request here is three integers (12 bytes); the server answers
// with the bytes of the case and keeps the connection open, so whatever
// the relay reads beyond the case's expectation it would have to wait for.
ScriptedServer ReplyingServer(const std::vector<uint8_t>& reply) {
  return ScriptedServer([reply](PeerSide& side) {
    if (!side.Read(12)) return;
    side.Write(reply);
    side.WaitForClose();
  });
}

struct Case {
  std::string type;
  uint32_t message;  // the request's first integer
  std::string descriptor;
  ReplyBytes reply;  // bytes the server sends, possibly more than are read
  std::vector<Item> expected;
};

TEST(ReplyReader, ReadsWhatTheDescriptorDescribesAndStopsWhereItStops) {
  const std::string archive = "VeZevedod";
  const std::string login = "ReRover";
  const uint32_t kMinusOne = 0xFFFFFFFF;
  const Case cases[] = {
      {archive, 1, "H", ReplyBytes().U32(265).U32(1), {Int(265), Int(1)}},
      {archive, 1, "I", ReplyBytes().U32(5).U32(6), {Int(5)}},
      {archive, 1, "", ReplyBytes().U32(5), {}},
      {archive, 1, "L D-1", ReplyBytes().U32(3).Raw("abc"), {Int(3), Data("abc")}},
      {archive, 1, "L D-1 I", ReplyBytes().U32(0).U32(8), {Int(0), Int(8)}},
      // A negative length announces no bytes; the next value follows it.
      {archive, 1, "L D-1 I", ReplyBytes().U32(kMinusOne).U32(8), {Int(kMinusOne), Int(8)}},
      // "A5": the pair is always read; 5 ends the reply after it.
      {archive,
       1,
       "H A5 I H",
       ReplyBytes().U32(2).U32(0).U32(5).U32(7).U32(2).U32(9),
       {Int(2), Int(0), Int(5), Int(7)}},
      {archive,
       1,
       "H A5 I H",
       ReplyBytes().U32(2).U32(0).U32(0).U32(7).U32(2).U32(9),
       {Int(2), Int(0), Int(0), Int(7), Int(2), Int(9)}},
      {archive,
       1,
       "H A5 I H H",
       ReplyBytes().U32(2).U32(0).U32(1).U32(7).U32(2).U32(9).U32(0).U32(44),
       {Int(2), Int(0), Int(1), Int(7), Int(2), Int(9), Int(0), Int(44)}},
      // "C2": the pair (status, length) is always read; only 2 goes on.
      {archive,
       1,
       "H C2 L D-1",
       ReplyBytes().U32(2).U32(0).U32(2).U32(3).Raw("xyz"),
       {Int(2), Int(0), Int(2), Int(3), Data("xyz")}},
      {archive,
       1,
       "H C2 L D-1",
       ReplyBytes().U32(2).U32(0).U32(1).U32(3).Raw("xyz"),
       {Int(2), Int(0), Int(1), Int(3)}},
      // "C0": the status alone; only 0 goes on.
      {archive, 1, "C0 L D-1", ReplyBytes().U32(0).U32(2).Raw("ok"), {Int(0), Int(2), Data("ok")}},
      {archive, 1, "C0 L D-1", ReplyBytes().U32(6).U32(2).Raw("ok"), {Int(6)}},
      // "T4 … O … E": one value chooses a branch; reading goes on after E.
      {archive,
       1,
       "H T4 L D-1 O I E",
       ReplyBytes().U32(2).U32(0).U32(4).U32(5).Raw("error"),
       {Int(2), Int(0), Int(4), Int(5), Data("error")}},
      {archive,
       1,
       "H T4 L D-1 O I E",
       ReplyBytes().U32(2).U32(0).U32(9).U32(123),
       {Int(2), Int(0), Int(9), Int(123)}},
      {archive,
       1,
       "T1 I O H E I",
       ReplyBytes().U32(1).U32(10).U32(20).U32(21),
       {Int(1), Int(10), Int(20)}},
      {archive,
       1,
       "T1 I O H E I",
       ReplyBytes().U32(0).U32(10).U32(11).U32(20),
       {Int(0), Int(10), Int(11), Int(20)}},
      {archive,
       1,
       "T1 T2 I O H E O I E I",
       ReplyBytes().U32(1).U32(3).U32(10).U32(11).U32(20),
       {Int(1), Int(3), Int(10), Int(11), Int(20)}},
      // The login service's status comes first; any but 0 ends the reply.
      {login, 6650, "I", ReplyBytes().U32(0).U32(42), {Int(0), Int(42)}},
      {login, 6650, "I", ReplyBytes().U32(3).U32(42), {Int(3)}},
      {login, 6650, "", ReplyBytes().U32(0).U32(42), {Int(0)}},
      {"rerover",
       6650,
       "L D-1",
       ReplyBytes().U32(0).U32(5).Raw(std::string("Live", 5)),
       {Int(0), Int(5), Data(std::string("Live", 5))}},
      // Authentication: a status other than 0 and 4 brings one detail value.
      {login, 6003, "I", ReplyBytes().U32(6).U32(77).U32(1), {Int(6), Int(77)}},
      {login, 6003, "I", ReplyBytes().U32(4).U32(77), {Int(4)}},
      {login, 6003, "I", ReplyBytes().U32(0).U32(77), {Int(0), Int(77)}},
      {archive, 6003, "I", ReplyBytes().U32(6).U32(77), {Int(6)}},
  };
  InProcessRelay relay;
  for (const Case& c : cases) {
    ScriptedServer server = ReplyingServer(c.reply.bytes);
    const Answer answer = Exchange(relay.port(), {.type = c.type, .port = server.port()},
                                   {Int(c.message), Int(0), Int(0)}, c.descriptor);
    EXPECT_EQ(answer.status, 200) << c.type << " " << c.descriptor;
    EXPECT_EQ(answer.rest, ResultOf(c.expected)) << c.type << " " << c.descriptor;
  }
}

TEST(ReplyReader, LengthOverTheBoundFailsWithTheValuesReadAndDropsTheConnection) {
  RelayConfig config = InProcessRelay::TestConfig();
  config.maxReplyBytes = 1024;
  InProcessRelay relay(config);
  std::promise<void> closed;
  ScriptedServer server([&](PeerSide& side) {
    if (!side.Read(12)) return;
    side.Write(ReplyBytes().U32(2).U32(0).U32(2000).bytes);
    side.WaitForClose();
    closed.set_value();
  });
  const Answer answer =
      Exchange(relay.port(), {.port = server.port()}, {Int(1), Int(0), Int(0)}, "H L D-1");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.rest, ResultOf({Int(2), Int(0), Int(2000)}));
  // The relay closed its side: the server's script ends.
  auto relayClosed = closed.get_future();
  EXPECT_TRUE(ReadyWithin(relayClosed)) << "the relay never closed its side";
}

}  // namespace

}  // namespace qvcs::relay
