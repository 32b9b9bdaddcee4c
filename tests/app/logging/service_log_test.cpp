// The services' log: what reaches a line from the network, and secrets.
#include "app/logging/service_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"

namespace qvcs {

namespace {

// Control bytes and DEL become uppercase \xHH escapes, backslashes are doubled, and the UTF-8
// bytes pass through unchanged.
TEST(ServiceLog, TextsFromTheNetworkStayOnOneUnambiguousLine) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"alice", "alice"},
      {"a\nb\r\tc", "a\\x0Ab\\x0D\\x09c"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7F"},
      {"back\\x0A", "back\\\\x0A"},    // a backslash cannot fake an escape
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 as it is
  };
  for (const auto& c : cases) EXPECT_EQ(EscapedText(c.text), c.escaped) << c.text;
}

TEST(ServiceLog, KeysShowTheirFirstFourHexDigitsOnly) {
  // Gives four lowercase, zero-padded hex digits of the top 16 bits, then "...".
  EXPECT_EQ(KeyPrefix(0x1A2B3C4D), "1a2b...");
  EXPECT_EQ(KeyPrefix(0), "0000...");
}

TEST(ServiceLog, OneLineWithTimeAndProgramUpToTheLevel) {
  const Captured log = Capture([] {
    // With both levels kInfo the line prints; a kDebug message under kInfo and a kError message
    // under kNone print nothing.
    ServiceLog("svc", LogLevel::kInfo, LogLevel::kInfo, "shown %d", 1);
    ServiceLog("svc", LogLevel::kInfo, LogLevel::kDebug, "not shown");
    ServiceLog("svc", LogLevel::kNone, LogLevel::kError, "not shown either");
  });
  // Each line is a UTC time with milliseconds and Z, then the program name and a colon.
  EXPECT_THAT(log.err, testing::MatchesRegex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z svc: shown 1\n"));
  EXPECT_EQ(ParseLogLevel("debug"), LogLevel::kDebug);
  // Unknown names give nullopt, not a default level.
  EXPECT_EQ(ParseLogLevel("loud"), std::nullopt);
}

}  // namespace

}  // namespace qvcs
