#include "transport/conversation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "allocation_failure.h"
#include "logged_lines.h"
#include "support/capture.h"
#include "transport/relay_channel.h"

namespace {

using ::testing::ElementsAre;

TEST(Conversation, KeepsItemsInOrderAndTakesOverByteRuns) {
  RelayChannel channel;
  std::vector<uint8_t> block(1000, 7);
  const uint8_t* bytes = block.data();

  const ConversationItem* first = ConversationAddInteger(&channel, -5);
  const ConversationItem* second = ConversationAddData(&channel, std::move(block));
  const ConversationItem* third = ConversationAddData(&channel, {});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);

  EXPECT_EQ(first->value, -5);
  EXPECT_FALSE(first->data);
  EXPECT_EQ(second->value, 1000);
  // The item holds the caller's very bytes: nothing was copied.
  EXPECT_EQ(second->data->data(), bytes);
  // An empty run is still a data item.
  EXPECT_EQ(third->value, 0);
  EXPECT_TRUE(third->data);
  ASSERT_EQ(channel.conversation.size(), 3u);
  EXPECT_EQ(&channel.conversation.front(), first);
  EXPECT_EQ(&channel.conversation.back(), third);

  ConversationClear(&channel);
  EXPECT_TRUE(channel.conversation.empty());
}

TEST(Conversation, AChannelOfNoneTakesNothing) {
  EXPECT_EQ(ConversationAddInteger(nullptr, 1), nullptr);
  EXPECT_EQ(ConversationAddData(nullptr, std::vector<uint8_t>(3)), nullptr);
  ConversationClear(nullptr);
  EXPECT_EQ(ConversationSize(nullptr, "H"), 0);
}

TEST(Conversation, AnItemThatCannotBeAllocatedLeavesTheListUnchanged) {
  RelayChannel channel;
  ConversationAddInteger(&channel, 1);
  std::vector<uint8_t> block(3);
  const Captured c = Capture([&] {
    FailNextAllocation(0);
    EXPECT_EQ(ConversationAddInteger(&channel, 2), nullptr);
    FailNextAllocation(0);
    EXPECT_EQ(ConversationAddData(&channel, std::move(block)), nullptr);
  });
  EXPECT_TRUE(AllocationFailed());
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("Unable to allocate space for conversation list entry : E",
                          "Unable to allocate space for conversation list entry : E"));
  ASSERT_EQ(channel.conversation.size(), 1u);
  EXPECT_EQ(channel.conversation.front().value, 1);
}

TEST(ConversationSize, Counts1000Plus20PerIntegerAndFourThirdsPlus10PerRun) {
  RelayChannel channel;
  EXPECT_EQ(ConversationSize(&channel, "H"), 0);  // empty

  // The connect request: session key 0 and the 8-byte header.
  ConversationAddInteger(&channel, 0);
  ConversationAddData(&channel, std::vector<uint8_t>(8));
  EXPECT_EQ(ConversationSize(&channel, "H"), 1041);
  EXPECT_EQ(ConversationSize(&channel, nullptr), 1000 + 20 + 20);

  ConversationClear(&channel);
  for (const std::size_t count : {0, 1, 2, 3, 100}) {
    ConversationAddData(&channel, std::vector<uint8_t>(count));
  }
  // 0 + 1 + 2 + 4 + 133, plus 10 each.
  EXPECT_EQ(ConversationSize(&channel, "H T4 L D-1 O I E"), 1000 + 140 + 50 + 16);
}

}  // namespace
