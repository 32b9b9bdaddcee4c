/*
 * Tests the login client's request path end to end: each public call builds a body of items with
 * the put helpers, posts it through the loopback relay of LoginTest, and reads the reply's values
 * in order with the get helpers. The fixture's Answer queues the reply that every later request
 * receives, and Sent parses what the relay received into path, relay fields and items. The tests
 * pin down how the host and port are stored and refused. They also show how a missing host or
 * version stops a request before anything is posted, and how failed appends, failed transfers and
 * short replies surface as statuses from QvCSGetLastError.
 */
#include "login/login_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login/server_lookup.h"
#include "login/service_requests.h"
#include "login_fixture.h"
#include "transport/allocation_failure.h"

namespace {

class LoginClientTest : public LoginTest {};

// The version call on its own makes one post to /proxy. It carries the host and port set in SetUp,
// the descriptor "I" for a single integer read, and a body that is only the header of 6628.
TEST_F(LoginClientTest, ARequestGoesToTheLoginRelayURLAsTheReRoverAtTheSetHostAndPort) {
  Answer({0, 7});
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 7);
  const std::vector<SentRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/proxy");
  EXPECT_EQ(sent[0].type, "ReRover");
  EXPECT_EQ(sent[0].name, "login1");
  EXPECT_EQ(sent[0].port, "31450");
  EXPECT_EQ(sent[0].descriptor, "I");
  EXPECT_EQ(sent[0].items, Header(6628));
}

// Expected texts follow atoi: trailing letters end the number ("2001abc" gives 2001), a leading
// space is skipped, a non-digit start gives 0, and an eleven-digit text is expected to post as
// 2147483647, the largest int32.
TEST_F(LoginClientTest, ThePortTextIsReadAsByAtoiAtEveryExchange) {
  const struct {
    const char* port;
    const char* posted;
  } cases[] = {{"2001abc", "2001"}, {" 77", "77"}, {"x1", "0"}, {"99999999999", "2147483647"}};
  Answer({0, 0});
  for (const auto& c : cases) {
    ASSERT_EQ(QvCSSetLoginServer("login1", c.port), 1);
    // 6673 with no text still posts, so each round adds one request whose port text is checked.
    QvCSLoginRequest6673(nullptr);
    EXPECT_EQ(Sent().back().port, c.posted) << c.port;
  }
}

// 255 characters is the longest host or port accepted; 256 is refused like an absent or empty
// text.
TEST_F(LoginClientTest, SettingTheServerRefusesAbsentEmptyAndOverlongTextsAndForgetsTheOldOne) {
  const std::string longest(255, 'h');
  const std::string tooLong(256, 'h');
  EXPECT_EQ(QvCSSetLoginServer(longest.c_str(), "1"), 1);
  EXPECT_EQ(QvCSSetLoginServer("h", longest.c_str()), 1);
  const struct {
    const char* host;
    const char* port;
  } refused[] = {{"", "31450"},  {nullptr, "1"},         {"h", ""},
                 {"h", nullptr}, {tooLong.c_str(), "1"}, {"h", tooLong.c_str()}};
  for (const auto& c : refused) {
    // Each round starts from a valid server, a cleared last error and one pending integer. This
    // shows that a refusal sets the status, empties the conversation and drops the earlier server.
    ASSERT_EQ(QvCSSetLoginServer("login1", "31450"), 1);
    loginClient.loginLastError = 0;
    ConversationAddInteger(&loginClient.loginChannel, 5);
    EXPECT_EQ(QvCSSetLoginServer(c.host, c.port), 0);
    EXPECT_EQ(QvCSGetLastError(), kStatusInvalidParameter);
    EXPECT_TRUE(loginClient.loginChannel.conversation.empty());  // emptied all the same
    // The service set before is not used any more.
    EXPECT_EQ(QvCSLoginRequest6673("x"), kStatusNotConnected);
  }
  // Neither the refused settings nor the requests after them posted anything.
  EXPECT_TRUE(Sent().empty());
}

// With no host stored, each request returns kStatusNotConnected before posting.
TEST_F(LoginClientTest, WithoutAHostEveryRequestGives12AndPostsNothing) {
  ResetLoginClient();
  char buffer[1024];
  int32_t capacity = sizeof buffer;
  StatusCode status = 0;
  int32_t port = 0;
  EXPECT_EQ(QvCSLogoff(), kStatusNotConnected);
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 0);
  EXPECT_EQ(QvCSGetLastError(), kStatusNotConnected);
  EXPECT_EQ(QvCSLoginRequest6631(1, 2, 3, "x"), kStatusNotConnected);
  EXPECT_EQ(QvCSLoginRequest6636("x", buffer, 16), kStatusNotConnected);
  // Forms that return a text report failure as false and put the status through the pointer.
  EXPECT_FALSE(QvCSLoginRequest6649("x", &status));
  EXPECT_EQ(status, kStatusNotConnected);
  EXPECT_EQ(QvCSGetPasswordPolicy(buffer, &capacity), kStatusNotConnected);
  EXPECT_FALSE(QvCSFindServer("Live", "VeZevedod", "Write", &port));
  EXPECT_EQ(QvCSGetLastError(), kStatusNotConnected);
  // 6677 to 6680 cannot learn the version.
  EXPECT_EQ(QvCSLoginRequest6678(), kStatusInvalidVersion);
  EXPECT_EQ(QvCSLoginRequest6677(buffer, &capacity), kStatusInvalidVersion);
  EXPECT_TRUE(Sent().empty());
}

// Clearing drops loginServerSet; the next request sets it again. Because the version is still
// unknown, 6678 first asks for it, and the answer 9 passes the gate, so two posts go out.
TEST_F(LoginClientTest, AfterClearingTheStoredServerIsSetAgainByTheNextRequest) {
  QvCSClearLoginServer();
  EXPECT_FALSE(loginClient.loginServerSet);
  Answer({0, 9});
  EXPECT_EQ(QvCSLoginRequest6678(), 9);  // version request, then 6678
  EXPECT_TRUE(loginClient.loginServerSet);
  ASSERT_EQ(Sent().size(), 2u);
  // The second post goes to the same host, login1, with the 6678 header.
  EXPECT_EQ(Sent()[1].name, "login1");
  EXPECT_EQ(Sent()[1].items, Header(6678));
}

// The puts return 0 for texts and the byte count for the others. A null text becomes the single
// integer 0. "Live" becomes its length 5 and then data with its zero byte, and "" becomes length 1
// and one zero byte. loginPutInt(-3) is followed by the bare data "ab". With the header and the
// time that makes 3 + 1 + 2 + 2 + 2 + 1 = 11 items.
TEST_F(LoginClientTest, PutsAppendTheirItems) {
  ASSERT_EQ(beginLoginRequest(6631), 0);
  EXPECT_EQ(loginPutText(nullptr), 0);
  EXPECT_EQ(loginPutText("Live"), 0);
  EXPECT_EQ(loginPutText(""), 0);
  EXPECT_EQ(loginPutInt(-3), 4);
  EXPECT_EQ(loginPutBytes("ab", 2), 2);
  EXPECT_EQ(loginPutTime(), 4);
  Answer({0, 0});
  loginExchange("I");
  const std::vector<BodyItem> items = Sent()[0].items;
  ASSERT_EQ(items.size(), 11u);
  const std::vector<BodyItem> expected = Items({Header(6631),
                                                {I(0)},
                                                {I(5), D(std::string("Live", 5))},
                                                {I(1), D(std::string(1, '\0'))},
                                                {I(-3), D("ab")}});
  EXPECT_EQ(std::vector<BodyItem>(items.begin(), items.begin() + 10), expected);
  // The time item is the current time in seconds, checked within 60 of the test's own clock.
  EXPECT_NEAR(static_cast<double>(items[10].value), static_cast<double>(std::time(nullptr)), 60);
}

// The reply status 0 is taken by the exchange. "I" then reads 11, and the text takes the announced
// 10 bytes of the 12 in the data item. That leaves "xy" for the byte reads. A get that cannot be
// served returns -1 or 0 and consumes nothing.
TEST_F(LoginClientTest, TheGetsReadTheReplyInOrderAndFailWithoutConsuming) {
  Answer({0, 11, 10}, std::string("text\0tail!", 10) + "xy");
  ASSERT_EQ(beginLoginRequest(6648), 0);
  ASSERT_EQ(loginExchange("I L D-1"), 0);
  int32_t value = 0;
  EXPECT_EQ(loginGetInt(&value), 4);
  EXPECT_EQ(value, 11);
  StatusCode status = 1;
  // The text ends at its first zero byte.
  EXPECT_EQ(loginGetText(&status), "text");
  EXPECT_EQ(status, 0);
  char two[2];
  EXPECT_EQ(loginGetBytes(two, 0), 0);   // nothing asked, nothing missing
  EXPECT_EQ(loginGetBytes(two, 3), -1);  // only 2 left
  EXPECT_EQ(loginGetBytes(two, -1), -1);
  EXPECT_EQ(loginUnreadBytes(), 2);
  // No integer is left, so 0 bytes are read and the two bytes stay unread.
  EXPECT_EQ(loginGetInt(&value), 0);
  EXPECT_EQ(loginGetBytes(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "xy");
}

TEST_F(LoginClientTest, TextsOfTheReply) {
  const struct {
    std::vector<int64_t> values;
    std::string data;
    std::optional<std::string> text;
    StatusCode status;
    int64_t unreadAfter;
  } cases[] = {
      {{0, 0}, "", std::nullopt, 0, 0},               // absent
      {{0, -5}, "", std::nullopt, 0, 0},              // absent
      {{0}, "", std::nullopt, 4, 0},                  // no length
      {{0, 10}, "sixsix", std::nullopt, 4, 6},        // short: the bytes stay
      {{0, 3}, "abc", "abc", 0, 0},                   // no zero byte: all of it
      {{0, 4}, std::string("ab\0c", 4), "ab", 0, 0},  // up to the first zero
  };
  for (const auto& c : cases) {
    Answer(c.values, c.data);
    ASSERT_EQ(beginLoginRequest(6648), 0);
    ASSERT_EQ(loginExchange("L D-1"), 0);
    // The status starts at -1 so that every case shows it is written, including the cases that
    // give 0.
    StatusCode status = -1;
    EXPECT_EQ(loginGetText(&status), c.text);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(loginUnreadBytes(), c.unreadAfter);
  }
}

// Skipping 3000 of 3002 bytes leaves 2. A skip of 5 past the end returns 4 and still discards the
// remaining 2.
TEST_F(LoginClientTest, SkippingDiscardsTheAnnouncedBytesAndAShortRunAsAWhole) {
  Answer({0}, std::string(3000, 'a') + "zz");
  ASSERT_EQ(beginLoginRequest(6648), 0);
  ASSERT_EQ(loginExchange(""), 0);
  EXPECT_EQ(loginSkip(3000), 0);
  EXPECT_EQ(loginUnreadBytes(), 2);
  EXPECT_EQ(loginSkip(5), 4);
  EXPECT_EQ(loginUnreadBytes(), 0);
}

TEST_F(LoginClientTest, ARequestNeverReadsWhatAnEarlierOneLeftUnread) {
  // 6662 reads nothing; its reply carries values all the same.
  Answer({0, 17, 17});
  EXPECT_EQ(QvCSLoginRequest6662("x"), 0);
  // The next reply is empty: its status cannot be read, and the earlier
  // values are not taken for it.
  relay_.Answer(200, "{ \"connectionId\" : \"c1\", \"result\" : [] }");
  int32_t port = 0;
  // The lookup cannot read its status from the empty result, so it gives kStatusCommsError rather
  // than 17 from the earlier reply.
  EXPECT_FALSE(QvCSFindServer("Live", "VeZevedod", "Write", &port));
  EXPECT_EQ(QvCSGetLastError(), kStatusCommsError);
}

TEST_F(LoginClientTest, FailedExchangesAreTheResultOfRequestsThatReadValues) {
  // The service's own status ends the reply there.
  Answer({29});
  EXPECT_EQ(QvCSLoginRequest6673("x"), 29);
  EXPECT_EQ(QvCSGetLastError(), 29);
  // The relay's failure answer: no status at all.
  relay_.Answer(502, "{ \"connectionId\" : \"c1\", \"error\" : \"unreachable\" }");
  EXPECT_EQ(QvCSLoginRequest6673("x"), kStatusCommsError);
  // No relay: the transfer fails.
  ASSERT_EQ(SetLoginRelayURL("http://127.0.0.1:1"), 0);
  ASSERT_EQ(QvCSSetLoginServer("login1", "31450"), 1);
  StatusCode status = 0;
  EXPECT_FALSE(QvCSLoginRequest6649("x", &status));
  EXPECT_EQ(status, kStatusCommsError);
}

// FailNextAllocation(1000) makes the 2000-byte text fail to append. The exchange then returns the
// same status, posts nothing and empties the conversation.
TEST_F(LoginClientTest, ARequestWithAnItemThatCouldNotBeAppendedIsNotPosted) {
  ASSERT_EQ(beginLoginRequest(6673), 0);
  const std::string text(2000, 't');
  FailNextAllocation(1000);
  EXPECT_EQ(loginPutText(text.c_str()), kStatusInsufficientMemory);
  EXPECT_TRUE(AllocationFailed());
  EXPECT_EQ(loginExchange("I"), kStatusInsufficientMemory);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(loginClient.loginChannel.conversation.empty());
  // The next request starts whole.
  Answer({0, 5});
  EXPECT_EQ(QvCSLoginRequest6673("x"), 5);
  EXPECT_EQ(Sent().size(), 1u);
}

// The request carries the connection identifier set in SetUp. The identifier in the answer, L7, is
// stored and returned by ConnectionId.
TEST_F(LoginClientTest, TheConnectionIdentifierOfTheAnswerIsKept) {
  relay_.Answer(200, "{ \"connectionId\" : \"L7\", \"result\" : [ {\"i\" : 0}, {\"i\" : 6} ] }");
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 6);
  EXPECT_EQ(Sent()[0].connectionId, "NewConection");
  EXPECT_STREQ(ConnectionId(), "L7");
}

}  // namespace
