/*
 * Tests the login calls against LoginTest's fake server. Answer queues reply values and data, Sent
 * lists the requests made, and loginClient exposes the stored user, password, authentication type
 * and token. Each authentication sends request 6003 with the credential length, type, client id
 * and scrambled credential bytes. A reply of status, token type, token length and token bytes
 * replaces the stored token. Argument checks fail before anything is sent.
 */
#include "login/authentication.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "login_fixture.h"
#include "protocol/scramble.h"
#include "support/wire_bytes.h"

namespace {

// Each request carries this client id as its fourth item.
class AuthenticationTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    ASSERT_EQ(QvCSSetClientId(77), 0);
  }

  // Stores a type-1 token directly, so a test can see whether a call replaces it; the bytes must
  // fit loginToken.bytes.
  void SetToken(std::initializer_list<uint8_t> bytes) {
    loginClient.loginToken.type = 1;
    loginClient.loginToken.length = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), loginClient.loginToken.bytes.begin());
  }

  // The credentials of the last request, unscrambled.
  std::string Credentials() const {
    // Applying QvCSScramble with this key to the sent bytes gives back the clear credential, as
    // the scrambling test checks.
    std::string bytes = Sent().back().items.at(4).bytes;
    QvCSScramble(bytes.data(), bytes.size(), 52817);
    return bytes;
  }
};

// Clearing the client id through the setter is refused, so the reset leaves it unset; every entry
// point must then report kStatusClientIdNotSet before checking its arguments or storing anything.
TEST_F(AuthenticationTest, WithoutAClientIdEveryAuthenticationGives35AndChangesNothing) {
  ResetLoginClient();
  ASSERT_EQ(QvCSSetLoginServer("login1", "31450"), 1);
  EXPECT_EQ(QvCSSetClientId(0), kStatusInvalidParameter);
  char buffer[16];
  const uint32_t token = 5;
  const std::function<StatusCode()> calls[] = {
      [] { return QvCSLogin("alice", "pw"); },
      [] { return QvCSLogin("", nullptr); },  // before the argument checks too
      [] { return QvCSLoginType2("alice", "pw"); },
      [] { return QvCSLoginWindowsUser(); },
      [&] { return QvCSLoginForToken("alice", "pw", buffer, sizeof buffer); },
      [&] { return QvCSGetLoginToken("alice", "pw", buffer, sizeof buffer); },
      [] { return QvCSLoginWithTokenText("0A0B0C0D"); },
      [&] { return QvCSLoginWithToken(1, 4, &token); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), kStatusClientIdNotSet);
  EXPECT_EQ(loginClient.loginUser, "");
  EXPECT_EQ(loginClient.loginToken.length, 0);
  EXPECT_TRUE(Sent().empty());
}

// The credential is user and password, each followed by a NUL, with a null password taken as
// empty: "anna" and "pw" give 4+1+2+1 = 8 bytes, sent as item 1.
TEST_F(AuthenticationTest, CredentialsAreSentScrambledWithTheirType) {
  const struct {
    std::function<StatusCode()> call;
    int32_t type;
    std::string credentials;
  } cases[] = {
      {[] { return QvCSLogin("anna", nullptr); }, 1, std::string("anna\0\0", 6)},
      {[] { return QvCSLogin("anna", "pw"); }, 1, std::string("anna\0pw\0", 8)},
      {[] { return QvCSLoginType2("bo", "x"); }, 2, std::string("bo\0x\0", 5)},
  };
  for (const auto& c : cases) {
    // Status 0, token type 1, token length 4, then the four token bytes.
    Answer({0, 1, 4}, "\x01\x02\x03\x04");
    EXPECT_EQ(c.call(), 0);
    const SentRequest sent = Sent().back();
    EXPECT_EQ(sent.descriptor, "I L D-1");
    ASSERT_EQ(sent.items.size(), 5u);
    EXPECT_EQ(sent.items[0], I(6003));
    EXPECT_EQ(sent.items[1], I(static_cast<int64_t>(c.credentials.size())));
    EXPECT_EQ(sent.items[2], I(c.type));
    EXPECT_EQ(sent.items[3], I(77));
    EXPECT_NE(sent.items[4].bytes, c.credentials);  // not in clear text
    EXPECT_EQ(Credentials(), c.credentials);
    EXPECT_EQ(loginClient.authType, c.type);
  }
}

// Users and passwords of 255 characters pass, but 256 are refused; the token number needs 8 hex
// digits plus a terminator, so an 8-byte buffer is too small.
TEST_F(AuthenticationTest, BadArgumentsGive2AndKeepTheStoredCredentials) {
  Answer({0, 1, 4}, "abcd");
  ASSERT_EQ(QvCSLogin("kept", "pw"), 0);
  const std::string longest(255, 'u');
  const std::string tooLong(256, 'p');
  char buffer[16];
  EXPECT_EQ(QvCSLogin("", "pw"), kStatusInvalidParameter);
  EXPECT_EQ(QvCSLogin(nullptr, "pw"), kStatusInvalidParameter);
  EXPECT_EQ(QvCSLogin((longest + "u").c_str(), "pw"), kStatusInvalidParameter);
  EXPECT_EQ(QvCSLogin("anna", tooLong.c_str()), kStatusInvalidParameter);
  EXPECT_EQ(QvCSLoginForToken("anna", "pw", nullptr, 9), kStatusInvalidParameter);
  EXPECT_EQ(QvCSLoginForToken("anna", "pw", buffer, 8), kStatusBufferTooSmall);
  EXPECT_EQ(QvCSGetLoginToken("anna", "pw", buffer, 8), kStatusBufferTooSmall);
  EXPECT_EQ(loginClient.loginUser, "kept");
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_EQ(QvCSLogin(longest.c_str(), tooLong.substr(1).c_str()), 0);
}

TEST_F(AuthenticationTest, AFailedAuthenticationGivesTheStatusAndItsDetail) {
  Answer({6, 2});
  EXPECT_EQ(QvCSLogin("anna", "wrong"), kStatusAuthenticationFailure);
  EXPECT_EQ(QvCSGetStatusDetail(), 2);
  // The stored credentials are those of the attempt.
  EXPECT_EQ(loginClient.loginUser, "anna");
  EXPECT_EQ(loginClient.loginPassword, "wrong");
  // Status 4 carries no detail.
  Answer({4});
  EXPECT_EQ(QvCSLogin("anna", "pw"), kStatusCommsError);
  // Status 4 carries no detail, so the previous detail is left in place.
  EXPECT_EQ(QvCSGetStatusDetail(), 2);
}

// A token is taken only when type, length and all its bytes arrive; otherwise the stored one is
// cleared. With a claimed length of 1025 and 1026 bytes sent, status is 13 and 1025 bytes are
// skipped, leaving 1 unread.
TEST_F(AuthenticationTest, TokenRepliesReplaceTheTokenWholeOrLeaveNone) {
  const struct {
    std::vector<int64_t> values;
    std::string data;
    StatusCode status;
    int32_t type;
    int32_t length;
    int64_t unread;  // reply bytes left
  } cases[] = {
      {{0, 1, 4}, "\x0A\x0B\x0C\x0D", 0, 1, 4, 0},
      {{0, 3, 2}, "zz", 0, 3, 2, 0},
      {{0, 2, 0}, "", 0, 2, 0, 0},
      {{0, 1, 1025}, std::string(1026, 'x'), 13, 0, 0, 1},  // too long: skipped
      {{0, 1, 8}, "abcd", 4, 0, 0, 4},                      // short
      {{0, 1, -3}, "", 4, 0, 0, 0},                         // negative
      {{0, 1}, "", 4, 0, 0, 0},                             // no length
      {{0}, "", 4, 0, 0, 0},                                // no token at all
  };
  for (const auto& c : cases) {
    SetToken({9, 9, 9, 9});
    Answer(c.values, c.data);
    EXPECT_EQ(QvCSLogin("anna", "pw"), c.status);
    EXPECT_EQ(loginClient.loginToken.type, c.type);
    EXPECT_EQ(loginClient.loginToken.length, c.length);
    EXPECT_EQ(loginUnreadBytes(), c.unread);
  }
}

// Type and length are written even when the buffer is too small, so a caller learns the size; the
// type pointer may be null, and an empty token needs no buffer.
TEST_F(AuthenticationTest, GetTokenDeliversTypeAndLengthThenTheBytesWhenTheyFit) {
  SetToken({1, 2, 3, 4});
  int32_t type = 0;
  int32_t length = 0;
  uint8_t bytes[4] = {};
  EXPECT_EQ(QvCSGetToken(&type, &length, bytes, 3), kStatusBufferTooSmall);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(QvCSGetToken(nullptr, nullptr, nullptr, 4), kStatusInvalidParameter);
  EXPECT_EQ(QvCSGetToken(nullptr, &length, bytes, 4), 0);
  EXPECT_EQ(bytes[3], 4);
  loginClient.loginToken.length = 0;
  EXPECT_EQ(QvCSGetToken(&type, &length, nullptr, 0), 0);
}

// QvCSGetTokenText writes the stored bytes in order, two hex digits each. QvCSLoginForToken reads
// the first four reply bytes as a little-endian number, so 12 34 56 78 gives 78563412.
TEST_F(AuthenticationTest, TheTwoTextFormsListTheBytesInOppositeOrders) {
  SetToken({0x12, 0x34, 0x56, 0x78});
  char perByte[9];
  EXPECT_EQ(QvCSGetTokenText(perByte, 8), kStatusBufferTooSmall);
  EXPECT_EQ(QvCSGetTokenText(nullptr, 9), kStatusInvalidParameter);
  ASSERT_EQ(QvCSGetTokenText(perByte, 9), 0);
  EXPECT_STREQ(perByte, "12345678");

  Answer({0, 1, 4}, "\x12\x34\x56\x78");
  char number[9];
  ASSERT_EQ(QvCSLoginForToken("anna", "pw", number, sizeof number), 0);
  EXPECT_STREQ(number, "78563412");
  EXPECT_EQ(loginClient.authType, 6);
  // The stored token is not changed by the number form.
  SetToken({0xAB});
  Answer({0, 1, 2}, "\xFE\x01");  // fewer than four bytes: the rest are 0
  ASSERT_EQ(QvCSLoginForToken("anna", "pw", number, sizeof number), 0);
  EXPECT_STREQ(number, "000001FE");
  EXPECT_EQ(loginClient.loginToken.length, 1);
  ASSERT_EQ(QvCSGetTokenText(perByte, 3), 0);
  EXPECT_STREQ(perByte, "AB");
}

// A type-2 authentication is followed by a type-1 one whose user and password are both "~", and
// that user stays stored.
TEST_F(AuthenticationTest, GetLoginTokenAuthenticatesOnceMoreWithTheNeutralCredential) {
  Answer({0, 1, 4}, std::string("\x01\0\0\0", 4));
  char number[9];
  EXPECT_EQ(QvCSGetLoginToken("anna", "pw", number, sizeof number), 0);
  EXPECT_STREQ(number, "00000001");
  const std::vector<SentRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].items[2], I(2));
  EXPECT_EQ(sent[1].items[2], I(1));
  EXPECT_EQ(Credentials(), std::string("~\0~\0", 4));
  EXPECT_EQ(loginClient.loginUser, "~");
  EXPECT_EQ(loginClient.authType, 1);
  EXPECT_EQ(loginClient.loginToken.length, 4);
  // A refused first authentication is the result, with no second one.
  Answer({6, 1});
  EXPECT_EQ(QvCSGetLoginToken("anna", "pw", number, sizeof number), 6);
  EXPECT_EQ(Sent().size(), 3u);
}

// The hex text is read without regard to case; the 12 data bytes are the type and length words,
// then the four token bytes.
TEST_F(AuthenticationTest, TokenAuthenticationSendsTheTwelveTokenBytesInClear) {
  Answer({0});
  EXPECT_EQ(QvCSLoginWithTokenText("0a0B0c0D"), 0);
  SentRequest sent = Sent().back();
  EXPECT_EQ(sent.descriptor, "");
  EXPECT_EQ(sent.items, Items({{I(6003), I(12), I(5), I(77)},
                               {D(Words({1, 4}) + std::string("\x0A\x0B\x0C\x0D", 4))}}));
  const uint32_t token = 0x04030201;
  EXPECT_EQ(QvCSLoginWithToken(1, 4, &token), 0);
  EXPECT_EQ(Sent().back().items[4].bytes.substr(8), std::string("\x01\x02\x03\x04", 4));
  Answer({6, 3});
  EXPECT_EQ(QvCSLoginWithToken(1, 4, &token), 6);
  EXPECT_EQ(QvCSGetStatusDetail(), 3);
}

// The token text must be exactly eight hex digits, and QvCSLoginWithToken accepts only type 1,
// length 4 and a non-null pointer.
TEST_F(AuthenticationTest, BadTokensGive2AndLeaveTheStoredTokenAsItWas) {
  SetToken({1, 2, 3, 4});
  const uint32_t token = 9;
  const std::function<StatusCode()> calls[] = {
      [] { return QvCSLoginWithTokenText("0A0B0C0"); },
      [] { return QvCSLoginWithTokenText("0A0B0C0D0"); },
      [] { return QvCSLoginWithTokenText("0A0BxC0D"); },  // fifth character
      [] { return QvCSLoginWithTokenText(nullptr); },
      [&] { return QvCSLoginWithToken(2, 4, &token); },
      [&] { return QvCSLoginWithToken(1, 3, &token); },
      [] { return QvCSLoginWithToken(1, 4, nullptr); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), kStatusInvalidParameter);
  EXPECT_EQ(loginClient.loginToken.bytes[0], 1);
  EXPECT_EQ(loginClient.loginToken.bytes[3], 4);
  EXPECT_TRUE(Sent().empty());
  // A stored token that type 5 cannot use.
  SetToken({1, 2});
  loginClient.authType = 5;
  EXPECT_EQ(beginLoginRequest(6003), kStatusInvalidParameter);
}

// The effective user's account name is sent as type 3, followed by one NUL and no password.
TEST_F(AuthenticationTest, TheAccountAuthenticationSendsTheProcesssUserName) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  Answer({0, 1, 4}, "abcd");
  EXPECT_EQ(QvCSLoginWindowsUser(), 0);
  EXPECT_EQ(Sent().back().items[2], I(3));
  EXPECT_EQ(Credentials(), std::string(entry->pw_name) + '\0');
  EXPECT_EQ(loginClient.loginPassword, "");
}

}  // namespace
