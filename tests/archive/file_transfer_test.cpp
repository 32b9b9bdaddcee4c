/*
 * Tests the helpers that move bytes between a connection's reply buffer and local files:
 * StoreReplyFile, ReadReplyText and WriteBufferToFile. The fixture fills connection_.channel
 * directly with ReplyAppendData, so no server is involved. Unread reports how many reply bytes lie
 * past replyPosition. Failure messages carry the programName that SetUp sets to "test", and
 * TearDown resets these process settings after each test.
 */
#include "archive/file_transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/logging/settings.h"
#include "protocol/connection.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "transport/relay_channel.h"

namespace {

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { programName = "test"; }
  void TearDown() override { ResetProcessSettings(); }
  // Appends to whatever reply is already held, so a caller that needs a fresh reply must call
  // ReplyReset first, as the failure loop does.
  void LoadReply(const std::string& bytes) {
    ReplyAppendData(&connection_.channel, reinterpret_cast<const uint8_t*>(bytes.data()),
                    bytes.size());
  }
  int64_t Unread() const {
    return connection_.channel.replyLength - connection_.channel.replyPosition;
  }
  QvCSConnection connection_;
  TempDir dir_;
};

TEST_F(FileTransferTest, StoreReplyFileWritesTheBytesOfTheReply) {
  LoadReply("0123456789tail");
  const std::string path = dir_.File("got.bin");
  // Ten of the fourteen reply bytes go to the file, and the four bytes of "tail" stay unread.
  EXPECT_EQ(StoreReplyFile(&connection_, path.c_str(), 10, false), 10);
  EXPECT_EQ(ReadWholeFile(path), "0123456789");
  EXPECT_EQ(Unread(), 4);
  // With a size of 0 no file is created and the reply position does not move, whatever the last
  // argument says.
  EXPECT_EQ(StoreReplyFile(&connection_, dir_.File("none").c_str(), 0, true), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));
  EXPECT_EQ(Unread(), 4);  // a size of 0 leaves the reply as it is
  // Takes the next two bytes of the reply and leaves nothing unread.
  EXPECT_EQ(StoreReplyFile(&connection_, path.c_str(), 2, true), 2);
  EXPECT_EQ(Unread(), 0);
}

// The reply is shorter than the size asked for, the target directory does not exist, or the size
// is negative. Each case returns -1, prints its own message with the error number after "WinErr",
// and leaves the reply fully read.
TEST_F(FileTransferTest, StoreReplyFileFailuresAreReportedAndDiscardTheReply) {
  const struct {
    std::string reply;
    std::string path;
    int32_t size;
    std::string out;
  } cases[] = {
      {"abc", dir_.File("short"), 5,
       "test: Cannot read file '" + dir_.File("short") + "' from server\n"},
      {"abcde", dir_.File("no/such/dir"), 5,
       "test: Cannot open '" + dir_.File("no/such/dir") + "' to store file: WinErr 2\n"},
      {"abcde", dir_.File("neg"), -3,
       "test: Cannot allocate -3 byte for file '" + dir_.File("neg") + "': WinErr 22\n"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left behind, because LoadReply appends.
    ReplyReset(&connection_.channel);
    LoadReply(c.reply);
    int32_t result = 0;
    const Captured captured =
        Capture([&] { result = StoreReplyFile(&connection_, c.path.c_str(), c.size, false); });
    EXPECT_EQ(result, -1) << c.path;
    EXPECT_EQ(captured.out, c.out);
    EXPECT_EQ(Unread(), 0);
  }
}

TEST_F(FileTransferTest, ReadReplyTextEndsTheTextAfterItsBytes) {
  LoadReply("hello world");
  const std::optional<std::string> text = ReadReplyText(&connection_, 5);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello");
  EXPECT_EQ(text->c_str()[5], '\0');
  // After 5 of the 11 bytes are read, 6 remain, so a request for 7 gives no text and leaves the
  // position where it was.
  EXPECT_FALSE(ReadReplyText(&connection_, 7));  // 6 left
  EXPECT_EQ(Unread(), 6);
}

TEST_F(FileTransferTest, WriteBufferToFileOfSize0LeavesAnEmptyFile) {
  const std::string path = dir_.Write("old", "previous content");
  // A null buffer of size 0 still opens the file, cutting its previous 16 bytes down to none.
  EXPECT_EQ(WriteBufferToFile(&connection_, path.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_EQ(WriteBufferToFile(&connection_, path.c_str(), "xyz", 3), 3);
  EXPECT_EQ(ReadWholeFile(path), "xyz");
  const Captured c = Capture(
      [&] { EXPECT_EQ(WriteBufferToFile(&connection_, dir_.File("no/dir").c_str(), "x", 1), -1); });
  EXPECT_EQ(c.out, "test: Cannot open '" + dir_.File("no/dir") + "' to store file: WinErr 2\n");
}

}  // namespace
