// What the relay's log shows of a request, and what it never shows.
#include "relay_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "relay_fixture.h"
#include "support/capture.h"

namespace qvcs::relay {

namespace {

// The line with its time stamp checked and cut off, and the digits of the
// fields named in `vary` replaced by "N".
std::string Masked(std::string line, std::initializer_list<std::string> vary) {
  // Each 'd' must be a digit and every other character must match exactly, so 25 characters are
  // checked and cut. Any mismatch returns the whole line, so the expectation fails and shows it.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
    if (shape[i] == 'd' ? !digit : i >= line.size() || line[i] != shape[i])
      return "bad time: " + line;
  }
  line.erase(0, shape.size());
  for (const std::string& field : vary) {
    // The leading space keeps a name from matching the end of another name. Only the field's first
    // occurrence is masked, so " in=1234 " becomes " in=N ".
    const std::size_t at = line.find(" " + field + "=");
    if (at == std::string::npos) continue;
    const std::size_t start = at + field.size() + 2;
    std::size_t end = start;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
    line.replace(start, end - start, "N");
  }
  return line;
}

TEST(RelayLog, OneLinePerRequestWithoutPayloadOrWholeIdentifier) {
  ScriptedServer server([](PeerSide& side) {
    // 4 bytes for the integer, 8 for the header, and 15 for the text "secret-password".
    if (side.Read(4 + 8 + 15)) side.Write(ReplyBytes().U32(2).U32(0).bytes);
    side.WaitForClose();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  config.logLevel = LogLevel::kInfo;
  InProcessRelay relay(config);
  const std::string header = {'\xEE', '\x0B', 0, 0, 15, 0, 0, 0};  // message 3054, 15 bytes
  Answer answer;
  const Captured logged = Capture([&] {
    answer = Exchange(relay.port(), {.port = server.port()},
                      {Int(0), Data(header), Data("secret-password")}, "H");
  });
  ASSERT_EQ(answer.status, 200);
  // The log shows only the first 8 characters of the identifier, and out is the size of the whole
  // answer text.
  EXPECT_EQ(Masked(logged.err, {"in", "ms"}),
            "qvcs-relay: /archive conv=" + answer.id.substr(0, 8) +
                " server=VeZevedod/127.0.0.1:" + std::to_string(server.port()) +
                " msg=3054 in=N out=" + std::to_string(answer.text.size()) +
                " ms=N status=200 ok\n");
  EXPECT_EQ(logged.err.find("secret"), std::string::npos);
  EXPECT_EQ(logged.err.find("c2VjcmV0"), std::string::npos);  // nor its base64
  // The full identifier never appears, so the log cannot be used to take over a conversation.
  EXPECT_EQ(logged.err.find(answer.id), std::string::npos);
}

TEST(RelayLog, LevelsFilterAndClientTextCannotForgeLines) {
  // Neither call prints anything, so nothing reaches stderr.
  const Captured quiet = Capture([] {
    RelayLog(LogLevel::kError, LogLevel::kInfo, "not shown");
    RelayLog(LogLevel::kNone, LogLevel::kError, "not shown either");
  });
  EXPECT_EQ(quiet.err, "");

  ScriptedServer server([](PeerSide& side) { side.WaitForClose(); });
  RelayConfig config = InProcessRelay::TestConfig();
  config.logLevel = LogLevel::kError;
  config.allow.entries.clear();
  ASSERT_EQ(AddAllowEntry(&config.allow, "192.0.2.1"), 0);
  InProcessRelay relay(config);
  const Captured refused = Capture([&] {
    // In JSON, the type holds an escaped newline and a space. In the log, both become '?', so the
    // client's text cannot start a new line.
    Exchange(relay.port(), {.type = "Ve\\nZe vedod", .port = server.port()}, {Int(0)}, "I");
  });
  EXPECT_NE(refused.err.find(" server=Ve?Ze?vedod/127.0.0.1:"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("status=403 server not allowed\n"), std::string::npos);
  // Exactly one line was written, for the refused request.
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1);
}

}  // namespace

}  // namespace qvcs::relay
