/*
 * Tests each login-service request: its body items, its reply descriptor and its result. The
 * version is preset to 7 so that no version request goes first. The table test posts each request
 * through the loopback relay and compares the last post. The other tests cover argument checks
 * that post nothing, buffer forms that copy a text and report its length, the gate of 6677 to
 * 6680, the token form of 6671, and the policy check before a password change.
 */
#include "login/service_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "login/authentication.h"
#include "login/password.h"
#include "login_fixture.h"
#include "support/wire_bytes.h"

namespace {

class ServiceRequestsTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    loginClient.loginServiceVersion = 7;  // known: no version request first
  }
};

// Each answer starts with status 0, and a text is queued as its length with its zero byte
// included. The lambdas turn text results into 0 or -1 so that every case fits one int32 result.
TEST_F(ServiceRequestsTest, EachRequestSendsItsItemsWithItsDescriptorAndReadsItsResult) {
  char buffer[1024];
  int32_t capacity = 0;
  StatusCode status = -1;
  const std::string pw = "Secret99";
  const struct {
    const char* name;
    std::function<int32_t()> call;
    std::vector<int64_t> answer;
    std::string data;
    std::vector<BodyItem> items;
    const char* descriptor;
    int32_t result;
    std::string text;  // what lands in the buffer or comes back
  } cases[] = {
      {"6004", [] { return QvCSLogoff(); }, {0}, "", Header(6004), "", 0, ""},
      {"6631",
       [] { return QvCSLoginRequest6631(1, -2, 3, nullptr); },
       {0, 42},
       "",
       Items({Header(6631), {I(1), I(-2), I(3), I(0)}}),
       "I",
       42,
       ""},
      {"6636",
       [&] { return QvCSLoginRequest6636("q", buffer, 16); },
       {0, 0, 3},
       std::string("ok", 3),
       Items({Header(6636), T("q")}),
       "C0 L D-1",
       0,
       "ok"},
      {"6648",
       [&] { return QvCSLoginRequest6648() == "t48" ? 0 : -1; },
       {0, 0, 4},
       std::string("t48", 4),
       Header(6648),
       "C0 L D-1",
       0,
       ""},
      {"6649 text",
       [&] { return QvCSLoginRequest6649("a", &status) == "r" ? status : -1; },
       {0, 0, 2},
       std::string("r", 2),
       Items({Header(6649), T("a")}),
       "C0 L D-1",
       0,
       ""},
      {"6649 buffer",
       [&] {
         // The capacity is reset inside the call because buffer forms overwrite it with the length
         // of the text.
         capacity = 100;
         return QvCSLoginRequest6649("a", buffer, &capacity);
       },
       {0, 0, 4},
       std::string("abc", 4),
       Items({Header(6649), T("a")}),
       "C0 L D-1",
       0,
       "abc"},
      {"6651",
       [] { return QvCSLoginRequest6650To6652(6651, "x", "y"); },
       {0, 8},
       "",
       Items({Header(6651), T("x"), T("y")}),
       "I",
       8,
       ""},
      {"6654",
       [&] { return QvCSChangePassword("old", pw.c_str()); },
       {0, 0},
       "",
       Items({Header(6654), T("old"), {I(static_cast<int32_t>(hashPassword(pw.c_str())))}}),
       "I",
       0,
       ""},
      {"6658",
       [&] { return QvCSLoginRequest6658(&status) == "" ? 0 : -1; },
       {0, 0, 0},
       "",
       Header(6658),
       "C0 L D-1",
       0,
       ""},
      {"6660",
       [&] { return QvCSLoginRequest6660("a", "", &status) == "u" ? status : -1; },
       {0, 0, 2},
       std::string("u", 2),
       Items({Header(6660), T("a"), T("")}),
       "C0 L D-1",
       0,
       ""},
      {"6661",
       [] { return QvCSLoginRequest6661("1", "2", "3", "4", ""); },
       {0, 61},
       "",
       Items({Header(6661), T("1"), T("2"), T("3"), T("4"), T("")}),
       "I",
       61,
       ""},
      {"6662",
       [] { return QvCSLoginRequest6662("z"); },
       {0},
       "",
       Items({Header(6662), T("z")}),
       "",
       0,
       ""},
      {"6663",
       [&] {
         // 16 is the smallest policy capacity accepted, as the argument test shows for 15.
         capacity = 16;
         return QvCSGetPasswordPolicy(buffer, &capacity);
       },
       {0, 5},
       std::string("m8g3", 5),
       Header(6663),
       "L D-1",
       0,
       "m8g3"},
      {"6671",
       [&] {
         capacity = 20;
         return QvCSLoginRequest6671("n", buffer, &capacity);
       },
       {0, 0, 3},
       std::string("71", 3),
       Items({Header(6671), T("n")}),
       "C0 L D-1",
       0,
       "71"},
      {"6673",
       [] { return QvCSLoginRequest6673("s"); },
       {0, -9},
       "",
       Items({Header(6673), T("s")}),
       "I",
       -9,
       ""},
      {"6677",
       [&] { return QvCSLoginRequest6677() == "v7" ? 0 : -1; },
       {0, 0, 3},
       std::string("v7", 3),
       Header(6677),
       "C0 L D-1",
       0,
       ""},
      {"6678", [] { return QvCSLoginRequest6678(); }, {0, 78}, "", Header(6678), "I", 78, ""},
      {"6679",
       [] { return QvCSLoginRequest6679(""); },
       {0, 79},
       "",
       Items({Header(6679), T("")}),
       "I",
       79,
       ""},
      {"6680",
       [] { return QvCSLoginRequest6680("a:b"); },
       {0, 80},
       "",
       Items({Header(6680), T("a:b")}),
       "I",
       80,
       ""},
  };
  // Counts the posts seen so far, so each case must add at least one.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling with X makes a missing copy or a missing terminator show in the comparison.
    std::memset(buffer, 'X', sizeof buffer);
    Answer(c.answer, c.data);
    EXPECT_EQ(c.call(), c.result);
    const std::vector<SentRequest> sent = Sent();
    // A case may post more than once: QvCSChangePassword asks for the policy first, and with the
    // answer {0, 0} the absent policy passes. Only the last post is checked.
    ASSERT_GT(sent.size(), seen);
    const SentRequest& last = sent.back();
    EXPECT_EQ(last.items, c.items);
    EXPECT_EQ(last.descriptor, c.descriptor);
    // Only cases that write a buffer check it; cases that return a text check it inside their
    // lambda.
    if (!c.text.empty()) {
      EXPECT_STREQ(buffer, c.text.c_str());
    }
    seen = sent.size();
  }
}

// Each call fails its check with kStatusInvalidParameter and posts nothing. The failures are
// required texts that are null or empty, message ids outside 6650 to 6652, 6680 without a colon,
// and capacities one below the smallest accepted ones. Those smallest capacities are 16 for 6636
// and the policy, 100 for 6649, 20 for 6671 and 1024 for 6677.
TEST_F(ServiceRequestsTest, ArgumentChecksGive2AndSendNothing) {
  char buffer[1024];
  int32_t small = 15;
  int32_t c99 = 99;
  int32_t c19 = 19;
  int32_t c1023 = 1023;
  StatusCode status = 0;
  const std::function<int32_t()> calls[] = {
      [&] { return QvCSLoginRequest6629(nullptr, 5, nullptr, 5, nullptr, 5); },
      [&] { return QvCSLoginRequest6629(buffer, -1, nullptr, 0, nullptr, 0); },
      [&] { return QvCSLoginRequest6636(nullptr, buffer, 16); },
      [&] { return QvCSLoginRequest6636("a", buffer, 15); },
      [&] { return QvCSLoginRequest6649("", buffer, &c99); },
      [&] { return QvCSLoginRequest6649("a", buffer, &c99); },
      [&] { return QvCSLoginRequest6650To6652(6653, "a", "b"); },
      [&] { return QvCSLoginRequest6650To6652(6650, "a", ""); },
      [&] { return QvCSChangePassword("", "pw"); },
      [&] { return QvCSChangePassword("a", nullptr); },
      [&] { return QvCSLoginRequest6661("1", "2", nullptr, "4", "5"); },
      [&] { return QvCSLoginRequest6662(""); },
      [&] { return QvCSGetPasswordPolicy(buffer, &small); },
      [&] { return QvCSGetPasswordPolicy(buffer, nullptr); },
      [&] { return QvCSLoginRequest6671("a", buffer, &c19); },
      [&] { return QvCSLoginRequest6671WithToken(buffer, &c99); },  // no token
      [&] { return QvCSLoginRequest6677(buffer, &c1023); },
      [&] { return QvCSLoginRequest6679(nullptr); },
      [&] { return QvCSLoginRequest6680("no colon"); },
      [&] {
        QvCSLoginRequest6660(nullptr, "b", &status);
        return status;
      },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), kStatusInvalidParameter);
  EXPECT_EQ(QvCSGetLastError(), kStatusInvalidParameter);
  EXPECT_TRUE(Sent().empty());
  // A status output of none: nothing is done at all.
  loginClient.loginLastError = 0;
  EXPECT_FALSE(QvCSLoginRequest6649("a", static_cast<StatusCode*>(nullptr)));
  EXPECT_FALSE(QvCSLoginRequest6658(nullptr));
  EXPECT_FALSE(QvCSLoginRequest6660("a", "b", nullptr));
  EXPECT_EQ(QvCSGetLastError(), 0);
  EXPECT_TRUE(Sent().empty());
}

// The policy is 20 characters plus its zero byte, announced as 21. Capacity 16 gives
// kStatusBufferTooSmall and sets the capacity to the 21 needed. Capacity 21 copies the text and
// sets the capacity to 20, the length without the zero byte.
TEST_F(ServiceRequestsTest, BufferFormsCopyWhatFitsAndTellTheCapacityNeeded) {
  char buffer[32];
  const std::string policy(20, 'p');
  Answer({0, 21}, policy + '\0');
  int32_t capacity = 16;
  EXPECT_EQ(QvCSGetPasswordPolicy(buffer, &capacity), kStatusBufferTooSmall);
  EXPECT_EQ(capacity, 21);
  capacity = 21;
  EXPECT_EQ(QvCSGetPasswordPolicy(buffer, &capacity), 0);
  EXPECT_STREQ(buffer, policy.c_str());
  EXPECT_EQ(capacity, 20);
  // An absent text: an empty buffer and a length of 0.
  Answer({0, 0});
  std::memset(buffer, 'X', sizeof buffer);
  capacity = 16;
  EXPECT_EQ(QvCSGetPasswordPolicy(buffer, &capacity), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(capacity, 0);
}

// A length of 0 gives an empty buffer and capacity 0. The service status 19 is returned and
// stored, and the buffer and capacity stay untouched.
TEST_F(ServiceRequestsTest,
       TheBufferFormOf6677TreatsAnAbsentTextAsEmptyAndLeavesTheBufferOnFailure) {
  char buffer[1024];
  std::memset(buffer, 'X', sizeof buffer);
  int32_t capacity = sizeof buffer;
  Answer({0, 0, 0});
  EXPECT_EQ(QvCSLoginRequest6677(buffer, &capacity), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(capacity, 0);
  std::memset(buffer, 'X', sizeof buffer);
  capacity = sizeof buffer;
  Answer({0, 19});
  EXPECT_EQ(QvCSLoginRequest6677(buffer, &capacity), 19);
  EXPECT_EQ(QvCSGetLastError(), 19);
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_EQ(capacity, 1024);
}

TEST_F(ServiceRequestsTest, TheThreeTextsOf6629GoWhereTheyFitAndATextTooLongGives13) {
  char a[8];
  char c[3];
  Answer({0, 0}, Int(3) + std::string("aa\0", 3) + Int(3) + std::string("bb\0", 3) + Int(4) +
                     std::string("ccc\0", 4));
  // "aa" fits the 8-byte buffer and the middle text has none. "ccc" needs 4 bytes but the third
  // buffer holds 3, so the call gives kStatusBufferTooSmall. The body carries the integer 7 after
  // the header.
  EXPECT_EQ(QvCSLoginRequest6629(a, sizeof a, nullptr, 0, c, sizeof c), kStatusBufferTooSmall);
  EXPECT_STREQ(a, "aa");
  EXPECT_EQ(QvCSGetLastError(), kStatusBufferTooSmall);
  EXPECT_EQ(Sent()[0].items, Items({Header(6629), {I(7)}}));
  EXPECT_EQ(Sent()[0].descriptor, "C0 L D-1 L D-1 L D-1");
}

// The four token bytes go as upper-case hexadecimal text, two characters per byte.
TEST_F(ServiceRequestsTest, TheTokenFormOf6671SendsTheTokensPerByteText) {
  loginClient.loginToken.type = 1;
  loginClient.loginToken.length = 4;
  const uint8_t bytes[] = {0x12, 0x34, 0xAB, 0x0C};
  std::copy(bytes, bytes + 4, loginClient.loginToken.bytes.begin());
  Answer({0, 0, 0});
  char buffer[20];
  int32_t capacity = sizeof buffer;
  EXPECT_EQ(QvCSLoginRequest6671WithToken(buffer, &capacity), 0);
  EXPECT_EQ(Sent()[0].items, Items({Header(6671), T("1234AB0C")}));
  // A token whose text does not fit 64 bytes.
  loginClient.loginToken.length = 32;
  capacity = sizeof buffer;
  // 32 bytes give 64 hex characters, so the call is refused without a second post.
  EXPECT_EQ(QvCSLoginRequest6671WithToken(buffer, &capacity), kStatusBufferTooSmall);
  EXPECT_EQ(Sent().size(), 1u);
}

// Version 6 does not open 6677 to 6680, so each returns kStatusInvalidVersion without posting; the
// version is asked once and kept. Later, an unreadable version gives 0 and kStatusCommsError. A -1
// comes back with status 0 but is asked again, and 8 is kept, so the second call posts nothing: 1
// + 3 = 4 posts.
TEST_F(ServiceRequestsTest, TheVersionIsAskedOnceWhilePositiveAndGatesRequests6677To6680) {
  loginClient.loginServiceVersion = 0;
  Answer({0, 6});
  char buffer[1024];
  int32_t capacity = sizeof buffer;
  EXPECT_EQ(QvCSLoginRequest6678(), kStatusInvalidVersion);
  EXPECT_EQ(QvCSLoginRequest6679("x"), kStatusInvalidVersion);
  EXPECT_EQ(QvCSLoginRequest6680("a:b"), kStatusInvalidVersion);
  EXPECT_EQ(QvCSLoginRequest6677(buffer, &capacity), kStatusInvalidVersion);
  EXPECT_FALSE(QvCSLoginRequest6677());
  EXPECT_EQ(QvCSGetLastError(), kStatusInvalidVersion);
  EXPECT_EQ(loginClient.loginServiceVersion, 6);
  ASSERT_EQ(Sent().size(), 1u);  // the version request alone
  EXPECT_EQ(Sent()[0].items, Header(6628));

  // A version that cannot be read is 0, not kept, and asked again.
  loginClient.loginServiceVersion = 0;
  Answer({0});
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 0);
  EXPECT_EQ(QvCSGetLastError(), kStatusCommsError);
  Answer({0, -1});
  EXPECT_EQ(QvCSGetLoginServiceVersion(), -1);
  EXPECT_EQ(QvCSGetLastError(), 0);
  Answer({0, 8});
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 8);
  EXPECT_EQ(QvCSGetLoginServiceVersion(), 8);
  EXPECT_EQ(Sent().size(), 4u);
}

// Each change first fetches the policy "m8g3" with 6663. "short" fails the length and
// "alllowercase" fails the groups, so 6654 is never posted.
TEST_F(ServiceRequestsTest, ChangingThePasswordChecksThePolicyFirst) {
  Answer({0, 5}, std::string("m8g3", 5));
  EXPECT_EQ(QvCSChangePassword("old", "short"), kPasswordTooShort);
  EXPECT_EQ(QvCSChangePassword("old", "alllowercase"), kPasswordTooFewGroups);
  for (const SentRequest& sent : Sent()) EXPECT_EQ(sent.items, Header(6663));
}

}  // namespace
