/*
 * Tests the client connection against the loopback relay set up by RelayTest. It covers
 * connecting, building a request item by item, exchanging it, and reading integers, headers and
 * data back from the reply buffer. Requests travel as JSON lists of "i" and "d" items, which
 * BodyItems takes apart. When no exchange is needed, LoadReply feeds reply bytes straight into the
 * channel. Reads fail with -1 on short or invalid input, and starting or abandoning a request
 * discards what is left of the previous reply.
 */
#include "protocol/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/relay_fixture.h"
#include "transport/relay_channel.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

class ConnectionTest : public RelayTest {};

// Fills the connection's reply buffer as an exchange would.
void LoadReply(QvCSConnection* connection, const std::string& bytes) {
  ReplyAppendData(&connection->channel, reinterpret_cast<const uint8_t*>(bytes.data()),
                  bytes.size());
}

// The first value in the connect reply, 265, becomes both serverVersion and serverKey. The second
// value, 77, shows up in neither, and the session key starts at 0.
TEST_F(ConnectionTest, TheConnectSendsMessageOneAndKeepsTheLevelAsVersionAndKey) {
  relay_.Answer(200, AnswerOf({265, 77}));
  std::unique_ptr<QvCSConnection> connection = QvCSConnect("srv1", 811);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->serverVersion, 265);
  EXPECT_EQ(connection->serverKey, 265u);
  EXPECT_EQ(connection->sessionKey, 0u);
  const std::vector<LoopbackRelay::Request> requests = relay_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/archive");
  // The connect request carries the host and port. Its connectionId is the new-connection value
  // that the fixture sets in SetUp.
  EXPECT_EQ(requests[0].body,
            "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"srv1\", \"port\" : 811 }, "
            "\"data\" : [{\"i\" : 0}, {\"d\" : \"AQAAAAAAAAA=\"}], \"response\" : \"H\" , "
            "\"connectionId\" : \"NewConection\" }");
  QvCSDisconnect(std::move(connection));
}

TEST_F(ConnectionTest, AConnectThatGetsNoHeaderFailsWithItsMessage) {
  // A reply with only one value, a body that is not JSON, and an error object each yield no
  // header, so each connect fails with the same message.
  for (const std::string& answer :
       {AnswerOf({265}), std::string("not json"),
        std::string("{ \"connectionId\" : \"c1\", \"error\" : \"x\" }")}) {
    relay_.Answer(200, answer);
    std::unique_ptr<QvCSConnection> connection;
    const Captured c = Capture([&] { connection = QvCSConnect("srv1", 811); });
    EXPECT_FALSE(connection) << answer;
    EXPECT_EQ(c.out, "test: Cannot establish connection to ZaDizuziRuzezu\n") << answer;
  }
}

// 231 characters is the longest host name taken. A 232-character name, an empty one or a null one
// is refused before any request goes out, so the request count stays where it was.
TEST_F(ConnectionTest, HostNamesUpTo231CharactersAreTakenLongerOnesRefusedWithoutARequest) {
  relay_.Answer(200, AnswerOf({265, 1}));
  const std::string longest(231, 'h');
  std::unique_ptr<QvCSConnection> connection = QvCSConnect(longest.c_str(), 1);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->hostName, longest);
  EXPECT_THAT(relay_.requests().back().body, HasSubstr("\"name\" : \"" + longest + "\""));

  const std::size_t before = relay_.requests().size();
  const Captured c = Capture([&] { connection = QvCSConnect((longest + "h").c_str(), 1); });
  EXPECT_FALSE(connection);
  EXPECT_EQ(c.out,
            "test: Cannot connect to a host name of 232 characters: at most 231 are taken\n");
  EXPECT_FALSE(QvCSConnect("", 1));
  EXPECT_FALSE(QvCSConnect(nullptr, 1));
  EXPECT_EQ(relay_.requests().size(), before);
}

TEST_F(ConnectionTest, EveryRequestIsFramedBySessionKeyAndHeaderItem) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  connection->sessionKey = 0xCAFEF00D;
  // Starting a request queues the session key and an 8-byte header item of the two given values
  // ahead of anything sent afterwards.
  ASSERT_EQ(QvCSStartRequest(connection.get(), 4020, -2), 0);
  ASSERT_EQ(QvCSSendInt(connection.get(), -7), 0);
  ASSERT_EQ(QvCSSendData(connection.get(), "ab", 2), 0);
  ASSERT_EQ(QvCSSendData(connection.get(), nullptr, 5), 0);  // none: nothing appended
  ASSERT_EQ(QvCSSendData(connection.get(), "", 0), 0);       // an empty data item
  relay_.Answer(200, AnswerOf({}));
  // The response string is carried verbatim in the request body. After the exchange, nothing is
  // left pending in the conversation.
  ASSERT_EQ(QvCSExchange(connection.get(), "H T4 L D-1 O I E"), 0);
  EXPECT_TRUE(connection->channel.conversation.empty());

  const std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].body, HasSubstr("\"response\" : \"H T4 L D-1 O I E\" "));
  const std::vector<BodyItem> items = BodyItems(requests[0].body);
  ASSERT_EQ(items.size(), 5u);
  // The session key travels as a signed 32-bit integer, so 0xCAFEF00D reads back as a negative
  // value.
  EXPECT_EQ(items[0].value, static_cast<int32_t>(0xCAFEF00D));
  EXPECT_EQ(items[1].bytes, HeaderBytes(4020, -2));
  EXPECT_EQ(items[2].value, -7);
  EXPECT_EQ(items[3].bytes, "ab");
  // A zero-length send still makes a data item, while the null pointer made none. That is why
  // there are five items and not six.
  EXPECT_TRUE(items[4].isData);
  EXPECT_EQ(items[4].bytes, "");
}

TEST_F(ConnectionTest, AMovedBlockIsTakenOverWithoutACopy) {
  QvCSConnection connection;
  std::vector<uint8_t> block(1 << 20, 0x5A);
  const uint8_t* bytes = block.data();
  // The vector overload moves the block into the pending conversation. The item's data pointer
  // equals the original buffer's, which shows no copy was made.
  ASSERT_EQ(QvCSSendData(&connection, std::move(block)), 0);
  ASSERT_EQ(connection.channel.conversation.size(), 1u);
  EXPECT_EQ(connection.channel.conversation.back().data->data(), bytes);
}

TEST_F(ConnectionTest, ReadersOnShortRepliesConsumeNothingOfTheFailingRead) {
  QvCSConnection connection;
  // Six bytes hold one whole 32-bit value, 1, and then two more bytes: too few for a header's
  // second value.
  LoadReply(&connection, std::string("\x01\x00\x00\x00\x02\x00", 6));
  QvCSHeader header;
  EXPECT_EQ(QvCSReadHeader(&connection, &header), -1);
  // The header read fails on its second value, but the first value has already been taken from the
  // reply.
  EXPECT_EQ(header.first, 1);  // the first value is consumed
  char two[2];
  // Asking for 3 bytes when 2 remain, giving a negative length, or passing a null buffer each fail
  // and leave both bytes in place for the exact read that follows.
  EXPECT_EQ(QvCSReadData(&connection, two, 3), -1);
  EXPECT_EQ(QvCSReadData(&connection, two, -1), -1);
  EXPECT_EQ(QvCSReadData(&connection, nullptr, 1), -1);
  ASSERT_EQ(QvCSReadData(&connection, two, 2), 0);
  EXPECT_EQ(std::string(two, 2), std::string("\x02\x00", 2));
  int32_t value = 0;
  // Once the reply is used up, or when the connection is null, integer and header reads return -1.
  EXPECT_EQ(QvCSReadInt(&connection, &value), -1);
  EXPECT_EQ(QvCSReadInt(nullptr, &value), -1);
  EXPECT_EQ(QvCSReadHeader(nullptr, &header), -1);
}

TEST_F(ConnectionTest, StartingARequestDiscardsWhatIsLeftOfTheLastReply) {
  QvCSConnection connection;
  LoadReply(&connection, HeaderBytes(2, 3));
  int32_t value = 0;
  // Only the first value of the 8-byte header is read. StartRequest then drops the second, so the
  // next read fails.
  ASSERT_EQ(QvCSReadInt(&connection, &value), 0);
  ASSERT_EQ(QvCSStartRequest(&connection, 6004, 9), 0);
  EXPECT_EQ(QvCSReadInt(&connection, &value), -1);
  EXPECT_EQ(QvCSStartRequest(nullptr, 1, 0), -1);
}

TEST_F(ConnectionTest, AnAbandonedRequestLeavesNothingPendingOrUnread) {
  QvCSConnection connection;
  ASSERT_EQ(QvCSStartRequest(&connection, 3078, 4), 0);
  LoadReply(&connection, HeaderBytes(2, 0));
  QvCSAbandonRequest(&connection);
  EXPECT_TRUE(connection.channel.conversation.empty());
  // Position equal to length means no unread reply bytes remain.
  EXPECT_EQ(connection.channel.replyLength, connection.channel.replyPosition);
}

TEST_F(ConnectionTest, TheLoggedOnCheck) {
  const struct {
    std::string reply;
    int32_t result;
    const char* out;
  } cases[] = {
      {HeaderBytes(2, 9), 0, ""},
      {HeaderBytes(3, 9), -100, "test: Not logged on\n"},
      {HeaderBytes(0, 9), -100, "test: Not logged on\n"},
      {HeaderBytes(2, 0).substr(0, 6), -1, "test: Cannot get logged on status from server\n"},
      {"", -1, "test: Cannot get logged on status from server\n"},
  };
  // A header whose first value is 2 counts as logged on and returns 0. Any other first value
  // returns -100 and prints "Not logged on". A reply too short for a header returns -1. The second
  // value is checked only when the whole header was read.
  for (const auto& c : cases) {
    QvCSConnection connection;
    LoadReply(&connection, c.reply);
    QvCSHeader header;
    int32_t result = 0;
    const Captured captured = Capture([&] { result = QvCSCheckLoggedOn(&connection, &header); });
    EXPECT_EQ(result, c.result) << c.reply.size();
    EXPECT_EQ(captured.out, c.out);
    if (c.result != -1) {
      EXPECT_EQ(header.second, 9);
    }
  }
}

TEST_F(ConnectionTest, TheDisconnectReleasesARecordWithAReplyAndAcceptsNone) {
  auto connection = std::make_unique<QvCSConnection>();
  LoadReply(connection.get(), HeaderBytes(1, 2));
  // Disconnect takes ownership of a connection that still holds unread reply bytes. It also
  // accepts a null pointer.
  QvCSDisconnect(std::move(connection));
  QvCSDisconnect(nullptr);
}

}  // namespace
