/*
 * Tests how the reply helpers fill a call's answer queue. Bytes the call holds as received but
 * unread stand in for the rest of a request. Pending flattens call.answer into comparable Items,
 * and Header builds the 8-byte header item (two little-endian integers) that each reply here
 * starts with. Each test checks what a status, file or directory-search reply queues and what it
 * leaves of the held input.
 */
#include "server/server_replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/logging/settings.h"
#include "platform/byte_order.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

// The pending items of a call as (is data, value, bytes).
struct Item {
  bool isData;
  // For a data item this holds its length, so a header compares as {true, 8, bytes}.
  int64_t value;
  std::string bytes;
  bool operator==(const Item&) const = default;
};

std::vector<Item> Pending(const QvCSCall& call) {
  std::vector<Item> items;
  for (const AnswerItem& item : call.answer) {
    items.push_back({item.isData,
                     item.isData ? static_cast<int64_t>(item.bytes.size()) : item.value,
                     std::string(item.bytes.begin(), item.bytes.end())});
  }
  return items;
}

Item Header(int32_t first, int32_t second) {
  std::string bytes(8, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(first));
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, static_cast<uint32_t>(second));
  return {true, 8, bytes};
}

class ServerRepliesTest : public ::testing::Test {
 protected:
  void SetUp() override { programName = "test"; }
  void TearDown() override { ResetProcessSettings(); }
  // Puts bytes in the call as though they were received and not yet read.
  void Received(const std::string& bytes) { QvCSHoldReceived(&call_, bytes.data(), bytes.size()); }
  int64_t Unread() const { return static_cast<int64_t>(QvCSHeldBytes(&call_)); }
  QvCSCall call_;
  TempDir dir_;
};

TEST_F(ServerRepliesTest, AStatusReplyIsOneHeaderItemAndDropsTheRequest) {
  Received("rest of the request");
  EXPECT_EQ(SendStatusReply(&call_, 3), 0);
  EXPECT_EQ(Pending(call_), std::vector<Item>{Header(3, 0)});
  EXPECT_EQ(Unread(), 0);
}

TEST_F(ServerRepliesTest, AFileReplyCarriesSizeAndBytesAndAMissingFileIsEmpty) {
  const std::string path = dir_.Write("doc.bin", std::string("a\0b", 3));
  EXPECT_EQ(SendFileReply(&call_, path.c_str(), false, false), 0);
  // The header (2, 3) is followed by the file's three bytes, the embedded zero included.
  EXPECT_EQ(Pending(call_), (std::vector<Item>{Header(2, 3), {true, 3, std::string("a\0b", 3)}}));
  EXPECT_TRUE(std::filesystem::exists(path));

  call_.answer.clear();
  EXPECT_EQ(SendFileReply(&call_, path.c_str(), true, false), 0);
  EXPECT_FALSE(std::filesystem::exists(path));  // removed once read
  EXPECT_EQ(Pending(call_).back().bytes, std::string("a\0b", 3));

  call_.answer.clear();
  Received("left");
  // With the fourth argument true, the held bytes are dropped as well; the missing file gives size
  // 0 and no data item.
  EXPECT_EQ(SendFileReply(&call_, dir_.File("missing").c_str(), false, true), 0);
  EXPECT_EQ(Pending(call_), std::vector<Item>{Header(2, 0)});
  EXPECT_EQ(Unread(), 0);
}

TEST_F(ServerRepliesTest, ADirectorySearchIsRefusedAfterItsTextIsRead) {
  Received("*.tif");
  // The five held bytes of search text are read, then the search is refused with the header (3, 0)
  // and a logged line.
  Captured c = Capture([&] { EXPECT_EQ(DirectorySearchReply(&call_, 5), 0); });
  EXPECT_EQ(c.out, "test: Can't directory search under windows yet!\n");
  EXPECT_EQ(Pending(call_), std::vector<Item>{Header(3, 0)});

  call_.answer.clear();
  Received("abc");
  EXPECT_EQ(DirectorySearchReply(&call_, 1025), -1);  // beyond the text buffer
  EXPECT_EQ(DirectorySearchReply(&call_, 4), -1);     // shorter than announced
  // Neither failure queues anything, and afterwards no held byte is left.
  EXPECT_TRUE(Pending(call_).empty());
  EXPECT_EQ(Unread(), 0);
}

}  // namespace
