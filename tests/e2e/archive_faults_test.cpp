// Runs of sorvenel against peers that misbehave: a scripted archive server
// behind the real relay, and a relay stand-in that answers what it is told.
// Whatever goes wrong, the run ends with its documented message and exit
// code, and in time.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive_services.h"
#include "platform/byte_order.h"
#include "support/scripted_server.h"
#include "support/wire_bytes.h"
#include "transport/loopback_relay.h"

namespace {

using testing::HasSubstr;

// What the scripted server does with one request: send `reply` (all of it,
// or part), then go on or close.
struct Step {
  std::string reply;
  bool close = false;
};

// The payload size of a request, as the messages of the tool frame it.
std::size_t PayloadSize(int32_t id, int32_t length) {
  switch (id) {
    case 6003: return static_cast<std::size_t>(length) + 20;
    case 6006:
    case 4020: return static_cast<std::size_t>(length);
    default: return 0;
  }
}

// An archive server in the test process that answers each message id as
// scripted: by default the connect (level 274), a logon (key 1234), the
// logoff and the BLOB type (type 8) are answered properly.
class ScriptedArchive {
 public:
  explicit ScriptedArchive(const std::map<int32_t, Step>& script)
      : script_(Defaults(script)), server_([this](PeerSide& side) { Serve(side); }) {}
  int port() const { return server_.port(); }

 private:
  static std::map<int32_t, Step> Defaults(const std::map<int32_t, Step>& script) {
    std::map<int32_t, Step> all = {{1, {Int(274) + Int(1)}},
                                   {6003, {Int(0) + Int(2) + Int(1234)}},
                                   {6004, {Int(2) + Int(0)}},
                                   {4020, {Int(2) + Int(0) + Int(2) + Int(8)}}};
    for (const auto& [id, step] : script) all[id] = step;
    return all;
  }

  void Serve(PeerSide& side) const {
    std::vector<uint8_t> head;
    while (side.Read(12, &head)) {
      const auto id = static_cast<int32_t>(LoadLE32(head.data() + 4));
      const auto length = static_cast<int32_t>(LoadLE32(head.data() + 8));
      if (!side.Read(PayloadSize(id, length))) return;
      const auto found = script_.find(id);
      const Step step = found != script_.end() ? found->second : Step{"", true};
      if (!step.reply.empty()) side.Write(step.reply);
      if (step.close) return;
    }
  }

  const std::map<int32_t, Step> script_;
  ScriptedServer server_;  // built after the script, stopped before it goes
};

class ArchiveFaultsTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    StartRelay();
  }
  // A run against a scripted server behind the relay.
  ChildRun RunAgainst(std::map<int32_t, Step> script, const std::vector<std::string>& args) {
    ScriptedArchive server(script);
    serverPort_ = server.port();
    return Sorvenel(args);
  }
  const std::vector<std::string> logonRun_ = {"-u", "alice",   "-p", "pw",
                                              "-t", "doc.tag", "-y", "NOPE"};
};

TEST_F(ArchiveFaultsTest, AConnectWithoutAWholeAnswerEndsWith5) {
  for (const Step& connect : {Step{"", true}, Step{Int(274), true}, Step{"\x01\x02\x03", true}}) {
    const ChildRun run = RunAgainst({{1, connect}}, logonRun_);
    EXPECT_EQ(run.status.code, 5) << connect.reply.size();
    EXPECT_THAT(run.out, HasSubstr("sorvenel: Cannot establish connection to ZaDizuziRuzezu\n"
                                   "Unable to connect to 127.0.0.1 ["));
  }
}

TEST_F(ArchiveFaultsTest, ALogonWithoutAWholeAnswerEndsWith12) {
  const struct {
    Step logon;
    const char* out;
  } cases[] = {
      {{"", true}, "sorvenel: Unable to get fail reason from QvCSClientServer\n"},
      {{Int(0) + Int(2), true},
       "sorvenel: Cannot get status of archive logon from QvCSClientServer\n"},
      {{Int(1) + Int(4) + Int(0)}, ""},
  };
  for (const auto& c : cases) {
    const ChildRun run = RunAgainst({{6003, c.logon}}, logonRun_);
    EXPECT_EQ(run.status.code, 12) << c.logon.reply.size();
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(ArchiveFaultsTest, TypeAnswersCutAnywhereEndInTimeWithTheirExitCodes) {
  const struct {
    Step type;
    int code;
  } cases[] = {
      {{"", true}, 5},                                           // nothing: not sent
      {{Int(2), true}, 5},                                       // half a logged-on header
      {{Int(3) + Int(0), true}, 5},                              // not logged on
      {{Int(2) + Int(0), true}, 13},                             // no type answer
      {{Int(2) + Int(0) + Int(4), true}, 13},                    // half of it
      {{Int(2) + Int(0) + Int(4) + Int(10) + "abc", true}, 13},  // a cut error text
      {{Int(2) + Int(0) + Int(4) + Int(-7), true}, 13},          // a negative length
  };
  for (const auto& c : cases) {
    const ChildRun run = RunAgainst({{4020, c.type}}, logonRun_);
    EXPECT_EQ(run.status.code, c.code) << c.type.reply.size();
  }
}

TEST_F(ArchiveFaultsTest, ALogoffThatGetsNoAnswerStillEndsTheLogoffOnlyRunWith0) {
  const ChildRun run = RunAgainst({{6004, {"", true}}}, {"-k", "77", "-q"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "sorvenel: Cannot get status of archive logoff from QvCSClientServer\n");
}

// A relay stand-in in place of the relay: its answers are not of the
// grammar, or cut short.
TEST_F(ArchiveFaultsTest, ARelayAnsweringGarbageOrShortEndsTheRunWithItsCode) {
  LoopbackRelay fake;
  relayPort_ = std::stoi(fake.Url().substr(fake.Url().rfind(':') + 1));
  serverPort_ = 811;  // never reached: the stand-in answers for it
  const struct {
    int status;
    std::string answer;
    int code;
  } cases[] = {
      {200, "garbage", 5},
      {500, "", 5},
      {200, "{ \"connectionId\" : \"c1\", \"result\" : [ {\"i\" : 274} ] }", 5},
      {200, "{ \"connectionId\" : \"c1\", \"error\" : \"server unreachable\" }", 5},
  };
  for (const auto& c : cases) {
    fake.Answer(c.status, c.answer);
    const ChildRun run = Sorvenel(logonRun_);
    EXPECT_EQ(run.status.code, c.code) << c.answer;
    EXPECT_THAT(run.out, HasSubstr("Cannot establish connection to ZaDizuziRuzezu"));
  }
  // A connect that works, then a logon answered with one value.
  int calls = 0;
  fake.Script([&calls](const httplib::Request&, httplib::Response& response) {
    response.set_content(++calls == 1
                             ? "{ \"connectionId\" : \"c1\", \"result\" : [ {\"i\" : 274}, "
                               "{\"i\" : 1} ] }"
                             : "{ \"connectionId\" : \"c1\", \"result\" : [ {\"i\" : 0} ] }",
                         "application/json");
  });
  const ChildRun run = Sorvenel(logonRun_);
  EXPECT_EQ(run.status.code, 12);
  EXPECT_EQ(run.out, "sorvenel: Cannot get status of archive logon from QvCSClientServer\n");
}

}  // namespace
