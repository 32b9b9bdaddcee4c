/*
 * Checks the archive logon calls against a loopback relay: QvCSArchiveLogon with a name and
 * password, QvCSArchiveSIDLogon with a SID, and QvCSArchiveLogoff. A successful logon stores the
 * key from the reply in connection->sessionKey. The SID logon sends nothing while a key is held,
 * and a logoff that returns 0 clears the key. The tests check password fields by running
 * QvCSScramble with kPasswordKey over them once more, expecting that to give back the plain field.
 */
#include "archive/logon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/relay_fixture.h"
#include "protocol/scramble.h"

namespace {

class LogonTest : public RelayTest {};

// The password as the server reads it back from the field.
std::string Unscrambled(std::string field) {
  QvCSScramble(field.data(), field.size(), kPasswordKey);
  return field;
}

TEST_F(LogonTest, TheLogonSendsNameAndA20BytePasswordFieldAndKeepsTheNewKey) {
  // Each field is 20 bytes long. The password is cut to at most 19 bytes and followed by zero
  // bytes, so "secret" gets 14 zero bytes (6 + 14 = 20), and passwords of 20 or 64 bytes lose
  // everything past the 19th byte.
  const struct {
    std::string password;
    std::string field;  // as unscrambled by the server
  } cases[] = {
      {"secret", std::string("secret") + std::string(14, '\0')},
      {std::string(19, 'p'), std::string(19, 'p') + '\0'},
      {std::string(20, 'q'), std::string(19, 'q') + '\0'},
      {std::string(64, 'r'), std::string(19, 'r') + '\0'},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(265);
    // The third reply value becomes both the returned key and the connection's sessionKey.
    relay_.Answer(200, AnswerOf({0, 2, 4711}));
    EXPECT_EQ(QvCSArchiveLogon(connection.get(), "alice", c.password.c_str()), 4711u);
    EXPECT_EQ(connection->sessionKey, 4711u);
    const std::vector<LoopbackRelay::Request> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"response\" : \"I H\" "), std::string::npos);
    const std::vector<BodyItem> items = BodyItems(requests[0].body);
    ASSERT_EQ(items.size(), 4u);
    // No session is held yet, so the first body item is 0.
    EXPECT_EQ(items[0].value, 0);
    // The header length is 6: the five bytes of "alice" plus its terminator. The password field is
    // not counted.
    EXPECT_EQ(items[1].bytes, HeaderBytes(6003, 6));
    EXPECT_EQ(items[2].bytes, std::string("alice", 6));
    ASSERT_EQ(items[3].bytes.size(), 20u);
    EXPECT_NE(items[3].bytes, c.field);  // scrambled on the wire
    EXPECT_EQ(Unscrambled(items[3].bytes), c.field);
  }
}

// A reply key of 0 overwrites the 99 set beforehand, so a failed logon leaves no session key
// behind.
TEST_F(LogonTest, AKeyOf0IsAFailedLogonWhateverTheConnectionHeld) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  connection->sessionKey = 99;
  relay_.Answer(200, AnswerOf({1, 2, 0}));
  EXPECT_EQ(QvCSArchiveLogon(connection.get(), "", "pw"), 0u);
  EXPECT_EQ(connection->sessionKey, 0u);
  // An empty user name goes as one zero byte.
  EXPECT_EQ(BodyItems(Requests()[0].body)[2].bytes, std::string(1, '\0'));
}

// An empty or null password, a null user name, a null connection or an empty SID each return key
// 0, and none of them sends a request.
TEST_F(LogonTest, NothingIsSentWithoutAPassword) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  EXPECT_EQ(QvCSArchiveLogon(connection.get(), "alice", ""), 0u);
  EXPECT_EQ(QvCSArchiveLogon(connection.get(), "alice", nullptr), 0u);
  EXPECT_EQ(QvCSArchiveLogon(connection.get(), nullptr, "pw"), 0u);
  EXPECT_EQ(QvCSArchiveLogon(nullptr, "alice", "pw"), 0u);
  EXPECT_EQ(QvCSArchiveSIDLogon(connection.get(), ""), 0u);
  EXPECT_TRUE(Requests().empty());
}

// A reply with no values, or a relay error in place of values, prints the fail-reason message. Two
// values with no key prints the status message. Every case returns key 0.
TEST_F(LogonTest, ShortLogonRepliesAreReported) {
  const struct {
    std::string answer;
    const char* out;
  } cases[] = {
      {AnswerOf({}), "test: Unable to get fail reason from QvCSClientServer\n"},
      {AnswerOf({0, 2}), "test: Cannot get status of archive logon from QvCSClientServer\n"},
      {"{ \"connectionId\" : \"c1\", \"error\" : \"closed\" }",
       "test: Unable to get fail reason from QvCSClientServer\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(265);
    relay_.Answer(200, c.answer);
    uint32_t key = 1;
    const Captured captured =
        Capture([&] { key = QvCSArchiveLogon(connection.get(), "alice", "pw"); });
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(captured.out, c.out);
  }
}

TEST_F(LogonTest, TheSIDLogonSendsTheSIDUnlessASessionIsHeld) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  relay_.Answer(200, AnswerOf({0, 2, 31}));
  EXPECT_EQ(QvCSArchiveSIDLogon(connection.get(), "S-1-5-21"), 31u);
  const std::vector<BodyItem> items = BodyItems(Requests()[0].body);
  ASSERT_EQ(items.size(), 3u);
  // Header length 9 is the eight bytes of "S-1-5-21" plus its terminator.
  EXPECT_EQ(items[1].bytes, HeaderBytes(6006, 9));
  EXPECT_EQ(items[2].bytes, std::string("S-1-5-21", 9));
  // Held now: no second request.
  EXPECT_EQ(QvCSArchiveSIDLogon(connection.get(), "S-1-5-99"), 31u);
  EXPECT_EQ(Requests().size(), 1u);
}

// The value 12345 travels in the header's length field, and the body ends after the header. The
// second reply value is returned: 0 clears the key, while -4 and a short reply leave it in place.
TEST_F(LogonTest, TheLogoffCarriesTheValueInTheLengthFieldAndClearsTheKeyOnSuccess) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  connection->sessionKey = 5;
  relay_.Answer(200, AnswerOf({3, -4}));
  EXPECT_EQ(QvCSArchiveLogoff(connection.get(), 12345), -4);
  EXPECT_EQ(connection->sessionKey, 5u);  // a negative result keeps it
  const std::vector<BodyItem> items = BodyItems(Requests()[0].body);
  ASSERT_EQ(items.size(), 2u);  // nothing after the header
  EXPECT_EQ(items[0].value, 5);
  EXPECT_EQ(items[1].bytes, HeaderBytes(6004, 12345));

  relay_.Answer(200, AnswerOf({2, 0}));
  EXPECT_EQ(QvCSArchiveLogoff(connection.get(), 5), 0);
  EXPECT_EQ(connection->sessionKey, 0u);

  // A reply with a single value is reported and returns -1. The key, set back to 5 just before,
  // survives.
  relay_.Answer(200, AnswerOf({2}));
  connection->sessionKey = 5;
  const Captured c = Capture([&] { EXPECT_EQ(QvCSArchiveLogoff(connection.get(), 5), -1); });
  EXPECT_EQ(c.out, "test: Cannot get status of archive logoff from QvCSClientServer\n");
  EXPECT_EQ(connection->sessionKey, 5u);
  EXPECT_EQ(QvCSArchiveLogoff(nullptr, 5), -1);
}

}  // namespace
