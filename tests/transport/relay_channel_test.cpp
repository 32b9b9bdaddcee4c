/*
 * Tests the reply buffer of a RelayChannel. Integers and byte runs are appended at replyLength and
 * read from replyPosition. Each test checks, through a Shape copied from the three counters, how
 * the buffer is allocated, moved, grown, cut back and released. Every test builds its own channel,
 * so no state passes between tests. The append calls return 0 or -1, ReplyReadInt returns the
 * bytes it consumed, and ReplyReadData returns 0 or -1.
 */
#include "transport/relay_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "allocation_failure.h"
#include "logged_lines.h"
#include "support/capture.h"

namespace {

using ::testing::ElementsAre;

// Snapshot of the buffer's capacity, read position and written length that can be compared, so one
// EXPECT_EQ checks all three.
struct Shape {
  int64_t capacity;
  int64_t position;
  int64_t length;
  bool operator==(const Shape&) const = default;
};

Shape ShapeOf(const RelayChannel& channel) {
  return {channel.replyCapacity, channel.replyPosition, channel.replyLength};
}

// Lets gtest print a Shape in a failure message instead of its raw bytes.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << "{capacity " << s.capacity << ", position " << s.position << ", length " << s.length
      << "}";
}

// `count` bytes counting up from `first`, so order and place are visible.
std::vector<uint8_t> Counting(std::size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Reads every unread byte (replyLength minus replyPosition) and expects the read to succeed, so
// position equals length afterwards.
std::vector<uint8_t> ReadAll(RelayChannel* channel) {
  std::vector<uint8_t> bytes(
      static_cast<std::size_t>(channel->replyLength - channel->replyPosition));
  EXPECT_EQ(ReplyReadData(channel, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
  return bytes;
}

TEST(ReplyBuffer, ValuesAreLittleEndianAndReadInArrivalOrder) {
  RelayChannel channel;
  ASSERT_EQ(ReplyAppendInt(&channel, 0x01020304), 0);
  // The first value allocates the first step, zero-filled.
  EXPECT_EQ(ShapeOf(channel), (Shape{65536, 0, 4}));
  EXPECT_EQ(channel.reply[4], 0);
  const uint8_t bytes[] = {0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(ReplyAppendData(&channel, bytes, sizeof bytes), 0);
  // Bytes 0 to 3 hold 0x01020304 with the lowest byte first.
  EXPECT_EQ(std::vector<uint8_t>(channel.reply.get(), channel.reply.get() + 4),
            (std::vector<uint8_t>{4, 3, 2, 1}));

  uint32_t value = 0;
  EXPECT_EQ(ReplyReadInt(&channel, &value), 4);
  EXPECT_EQ(value, 0x01020304u);
  uint8_t two[2];
  EXPECT_EQ(ReplyReadData(&channel, two, 2), 0);
  EXPECT_EQ(two[1], 0xBB);
  // The first six appended bytes are consumed by the int and the two-byte read, so the four 0xFF
  // bytes read back as 0xFFFFFFFF.
  EXPECT_EQ(ReplyReadInt(&channel, &value), 4);
  EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST(ReplyBuffer, AShortReadConsumesNothing) {
  RelayChannel channel;
  uint32_t value = 7;
  EXPECT_EQ(ReplyReadInt(&channel, &value), 0);  // no buffer at all
  const uint8_t bytes[] = {1, 2, 3};
  ReplyAppendData(&channel, bytes, 3);
  // Three bytes are fewer than an int's four, so the read returns 0 and leaves both the value
  // (still 7) and the position alone.
  EXPECT_EQ(ReplyReadInt(&channel, &value), 0);
  EXPECT_EQ(value, 7u);
  uint8_t out[4];
  // Asking for more than is unread, or for a negative count, fails with -1, and the shape below
  // shows the position still at 0.
  EXPECT_EQ(ReplyReadData(&channel, out, 4), -1);
  EXPECT_EQ(ReplyReadData(&channel, out, -1), -1);
  EXPECT_EQ(ShapeOf(channel), (Shape{65536, 0, 3}));
  EXPECT_EQ(ReplyReadData(&channel, out, 3), 0);
  EXPECT_EQ(ReplyReadData(&channel, out, 0), 0);

  // With a null channel, appending fails with -1, ReadInt reports 0 bytes, ReadData fails even for
  // a zero count, and ReplyReset still accepts the call.
  EXPECT_EQ(ReplyAppendInt(nullptr, 1), -1);
  EXPECT_EQ(ReplyReadInt(nullptr, &value), 0);
  EXPECT_EQ(ReplyReadData(nullptr, out, 0), -1);
  ReplyReset(nullptr);
}

// Room is made, in this order of preference: there is more than enough;
// moving the unread bytes to the front frees enough; growing (by what is
// missing, at least 65536), after moving them only when more than 10000
// bytes have been consumed.
TEST(ReplyBuffer, MakesRoomByMovingToTheFrontOrGrowing) {
  struct Case {
    const char* what;
    int64_t consumed;  // of a full first step of 65536 bytes
    std::size_t append;
    Shape after;
  };
  // In the second case, the full 65536-byte step with 100 bytes read frees only 100 by moving, not
  // more than the 100 appended. So it grows by the 100 missing, raised to 65536, to 131072, and
  // since 100 is at most 10000 nothing moves, leaving position 100 and length 65636.
  const Case cases[] = {
      {"moved: consumed - 1 covers the append", 101, 100, {65536, 0, 65536 - 101 + 100}},
      {"grown: consumed - 1 falls short", 100, 100, {131072, 100, 65636}},
      {"grown without moving at 10000 consumed", 10000, 20000, {131072, 10000, 85536}},
      {"moved, then grown, past 10000 consumed", 10001, 20000, {131072, 0, 65536 - 10001 + 20000}},
      {"grown by what is missing beyond a step", 0, 100000, {165536, 0, 165536}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelayChannel channel;
    const std::vector<uint8_t> first = Counting(65536);
    ASSERT_EQ(ReplyAppendData(&channel, first.data(), first.size()), 0);
    std::vector<uint8_t> consumed(static_cast<std::size_t>(c.consumed));
    ASSERT_EQ(ReplyReadData(&channel, consumed.data(), c.consumed), 0);
    const std::vector<uint8_t> more = Counting(c.append, 99);
    ASSERT_EQ(ReplyAppendData(&channel, more.data(), more.size()), 0);
    EXPECT_EQ(ShapeOf(channel), c.after);

    // The unread tail of the first step followed by the append must read back in order, whether
    // the bytes were moved, grown or both.
    std::vector<uint8_t> expected(first.begin() + c.consumed, first.end());
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(ReadAll(&channel), expected);
  }
}

TEST(ReplyBuffer, ExactlyEnoughRoomIsNotRoomEnough) {
  RelayChannel channel;
  const std::vector<uint8_t> bytes = Counting(65532);
  ReplyAppendData(&channel, bytes.data(), bytes.size());
  // 65532 bytes plus a 4-byte int would fill 65536 exactly, and since room must exceed the need,
  // the buffer grows by a step to 131072.
  ReplyAppendInt(&channel, 1);
  EXPECT_EQ(ShapeOf(channel), (Shape{131072, 0, 65536}));
}

TEST(ReplyBuffer, ALargeReplyReadToItsEndIsCutBackTo1000000) {
  RelayChannel channel;
  const std::vector<uint8_t> bytes = Counting(1500000);
  ASSERT_EQ(ReplyAppendData(&channel, bytes.data(), bytes.size()), 0);
  // 1500000 exceeds an empty buffer by more than a step, so the buffer is made exactly that size.
  ASSERT_EQ(channel.replyCapacity, 1500000);

  std::vector<uint8_t> out(bytes.size());
  ASSERT_EQ(ReplyReadData(&channel, out.data(), 1499996), 0);
  EXPECT_EQ(channel.replyCapacity, 1500000);  // not yet read to its end
  uint32_t value = 0;
  ASSERT_EQ(ReplyReadInt(&channel, &value), 4);
  // Reading the final int reaches the end of a buffer over 1000000 bytes, so it is replaced by one
  // of 1000000 with position and length back at 0.
  EXPECT_EQ(ShapeOf(channel), (Shape{1000000, 0, 0}));
  // The appended byte at 999999 was 63 (999999 mod 256), so 0 shows the smaller buffer does not
  // hold the old bytes.
  EXPECT_EQ(channel.reply[999999], 0);

  // A buffer of 1000000 or less stays as it is.
  ReplyAppendData(&channel, bytes.data(), 999999);
  ReplyReadData(&channel, out.data(), 999999);
  // Reading to the end of a buffer this size resets nothing: position and length both stay at
  // 999999.
  EXPECT_EQ(ShapeOf(channel), (Shape{1000000, 999999, 999999}));
}

TEST(ReplyBuffer, ResetReleasesEverything) {
  RelayChannel channel;
  ReplyAppendInt(&channel, 1);
  ReplyReset(&channel);
  EXPECT_EQ(ShapeOf(channel), (Shape{0, 0, 0}));
  EXPECT_EQ(channel.reply, nullptr);
}

TEST(ReplyBuffer, ABufferThatCannotGrowIsEmptied) {
  RelayChannel channel;
  ReplyAppendInt(&channel, 1);
  const std::vector<uint8_t> bytes = Counting(70000);
  const Captured c = Capture([&] {
    // With 4 bytes in a 65536 buffer and nothing read, 70000 more need 4468 beyond the free 65532,
    // raised to a 65536 step, so the allocation that fails is of 131072 bytes.
    FailNextAllocation(65536);
    EXPECT_EQ(ReplyAppendData(&channel, bytes.data(), bytes.size()), -1);
  });
  EXPECT_TRUE(AllocationFailed());
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("Unable to allocate 131072 bytes for recv buffer : E"));
  // After a failed grow the earlier bytes are gone too, and the channel is as after ReplyReset.
  EXPECT_EQ(ShapeOf(channel), (Shape{0, 0, 0}));
  EXPECT_EQ(channel.reply, nullptr);
  // The next value starts afresh.
  EXPECT_EQ(ReplyAppendInt(&channel, 2), 0);
  EXPECT_EQ(ShapeOf(channel), (Shape{65536, 0, 4}));
}

}  // namespace
