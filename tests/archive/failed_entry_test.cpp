/*
 * Checks QvCSLogFailedEntry against a loopback relay: the request it builds from a source and a
 * reason, the input checks that send nothing, and replies that become -1. Each test queues the
 * relay's answer with relay_.Answer, makes the call, then reads back what reached the relay
 * through Requests and BodyItems.
 */
#include "archive/failed_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/relay_fixture.h"

namespace {

class FailedEntryTest : public RelayTest {};

// The body has five items: the session key; a header whose length is 6, the five bytes of "scan7"
// plus its terminator (the reason does not count); the source; a plain value of 8, the seven bytes
// of "no type" plus terminator; and the reason's bytes.
TEST_F(FailedEntryTest, TheRequestCarriesSourceAndReasonAndItsLengthCountsTheSourceAlone) {
  std::unique_ptr<QvCSConnection> connection = Connected(272);
  // The first body item carries this key as it stands, so the test sets it directly rather than
  // logging on.
  connection->sessionKey = 8;
  relay_.Answer(200, AnswerOf({2, 0}));
  EXPECT_EQ(QvCSLogFailedEntry(connection.get(), "scan7", "no type"), 0);
  const std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("\"response\" : \"H\" "), std::string::npos);
  const std::vector<BodyItem> items = BodyItems(requests[0].body);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].value, 8);
  EXPECT_EQ(items[1].bytes, HeaderBytes(3078, 6));
  EXPECT_EQ(items[2].bytes, std::string("scan7", 6));
  EXPECT_FALSE(items[3].isData);
  EXPECT_EQ(items[3].value, 8);
  EXPECT_EQ(items[4].bytes, std::string("no type", 8));
}

TEST_F(FailedEntryTest, NothingIsSentWithoutSourceOrReason) {
  std::unique_ptr<QvCSConnection> connection = Connected(272);
  EXPECT_EQ(QvCSLogFailedEntry(connection.get(), "", "why"), -1);
  EXPECT_EQ(QvCSLogFailedEntry(connection.get(), nullptr, "why"), -1);
  EXPECT_EQ(QvCSLogFailedEntry(connection.get(), "src", ""), -1);
  // A null connection is refused just like an empty or null source or an empty reason, and the
  // check below shows that none of these calls reached the relay.
  EXPECT_EQ(QvCSLogFailedEntry(nullptr, "src", "why"), -1);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(FailedEntryTest, ANotLoggedOnOrShortReplyIsAFailure) {
  std::unique_ptr<QvCSConnection> connection = Connected(272);
  // The first answer opens with 3 instead of the 2 of the success case, and the second carries no
  // values at all; Capture keeps whatever either one prints out of the test output.
  for (const std::string& answer : {AnswerOf({3, 0}), AnswerOf({})}) {
    relay_.Answer(200, answer);
    int32_t result = 0;
    Capture([&] { result = QvCSLogFailedEntry(connection.get(), "src", "why"); });
    EXPECT_EQ(result, -1);
  }
}

}  // namespace
