/*
 * Tests the server lookup, message 6683. It posts an environment, a name and an access text, then
 * reads a lookup status, a port and a name from the reply. SplitLookupTarget is tested on its own.
 * Replies are queued with Answer and the posted bodies are read back with Sent.
 */
#include "login/server_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_fixture.h"

namespace {

class ServerLookupTest : public LoginTest {};

// Reply values: service status 0, lookup status 0, port 2001, and the name length 5 followed by
// "srv2" with its zero byte. The descriptor lists the reads in that order.
TEST_F(ServerLookupTest, TheLookupSendsTheThreeTextsAndGivesNameAndPort) {
  Answer({0, 0, 2001, 5}, std::string("srv2", 5));
  int32_t port = 0;
  EXPECT_EQ(QvCSFindServer("Test", "VeZevedod", "Write", &port), "srv2");
  EXPECT_EQ(port, 2001);
  EXPECT_EQ(QvCSGetLastError(), 0);
  const std::vector<SentRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].descriptor, "C0 I L D-1");
  EXPECT_EQ(sent[0].items, Items({Header(6683), T("Test"), T("VeZevedod"), T("Write")}));
}

// An absent text goes as the single integer 0 instead of a length and data.
TEST_F(ServerLookupTest, AbsentTextsGoAsTheInteger0) {
  Answer({0, 0, 1, 2}, std::string("a", 2));
  int32_t port = 0;
  EXPECT_TRUE(QvCSFindServer(nullptr, "VeZevedod", nullptr, &port));
  EXPECT_EQ(Sent()[0].items, Items({Header(6683), {I(0)}, T("VeZevedod"), {I(0)}}));
}

// A non-zero lookup status is returned as it is. A missing value or a name shorter than announced
// gives 4, and a non-zero first value is the service status. In each case no name is returned.
TEST_F(ServerLookupTest, FailedLookupsGiveNothingAndTheirStatus) {
  const struct {
    std::vector<int64_t> values;
    std::string data;
    StatusCode status;
  } cases[] = {
      {{0, 17}, "", 17},             // environment not found
      {{0, 0, 2001}, "", 4},         // no name length
      {{0, 0}, "", 4},               // no port
      {{0}, "", 4},                  // no lookup status
      {{0, 0, 2001, 9}, "srv2", 4},  // name shorter than announced
      {{6}, "", 6},                  // the service's reply status
  };
  for (const auto& c : cases) {
    Answer(c.values, c.data);
    int32_t port = 0;
    EXPECT_FALSE(QvCSFindServer("Test", "VeZevedod", "Write", &port));
    EXPECT_EQ(QvCSGetLastError(), c.status);
  }
  // A null port output is refused with kStatusInvalidParameter before anything is posted.
  int32_t* none = nullptr;
  const std::size_t posted = Sent().size();
  EXPECT_FALSE(QvCSFindServer("Test", "VeZevedod", "Write", none));
  EXPECT_EQ(QvCSGetLastError(), kStatusInvalidParameter);
  EXPECT_EQ(Sent().size(), posted);
}

// A name length of 0 or -1 gives an empty but true-valued name and sets the port to 0 even though
// 2001 came back, with status 0.
TEST_F(ServerLookupTest, AnAnswerWithoutANameGivesAnEmptyNameAndPort0) {
  for (const int64_t length : {0, -1}) {
    Answer({0, 0, 2001, length});
    int32_t port = 5;
    EXPECT_EQ(QvCSFindServer("Test", "VeZevedod", "Write", &port), "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(QvCSGetLastError(), 0);
  }
}

// Without a colon the whole value is the access and the environment is Live, even for an empty
// value. Otherwise the value splits at the first colon, so later colons stay in the access and
// either side may be empty.
TEST(LookupTargetTest, TheValueSplitsAtItsFirstColon) {
  const struct {
    const char* value;
    const char* environment;
    const char* access;
  } cases[] = {
      {"Write", "Live", "Write"},          {"Test:Read", "Test", "Read"}, {"Test:", "Test", ""},
      {"Test:Write:2", "Test", "Write:2"}, {":Write", "", "Write"},       {"", "Live", ""},
  };
  for (const auto& c : cases) {
    const LookupTarget target = SplitLookupTarget(c.value);
    EXPECT_EQ(target.environment, c.environment) << c.value;
    EXPECT_EQ(target.access, c.access) << c.value;
  }
}

}  // namespace
