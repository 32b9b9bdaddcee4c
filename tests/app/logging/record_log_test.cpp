/*
 * Checks the record log format: slot 0 is a header and each later slot of kRecordLogSlotSize bytes
 * holds one entry, stored as little-endian 32-bit words. The header words at offsets 0 to 20 hold
 * a marker 1, CreateRecordLog's first argument, 0, the slot count, the next slot and the next
 * sequence number. AppendRecordLog writes at the next slot, advances both counters and wraps from
 * the last slot back to slot 1.
 */
#include "app/logging/record_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/byte_order.h"
#include "support/temp_dir.h"

namespace {

// Reads the little-endian word at a byte offset; the offset plus four must lie inside the string.
uint32_t Word(const std::string& file, std::size_t offset) {
  return LoadLE32(reinterpret_cast<const uint8_t*>(file.data()) + offset);
}

class RecordLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetRecordLogName(path_); }
  void TearDown() override {
    SetRecordLogName(std::nullopt);
    SetRecordLogOrigin(nullptr, 0, 0);
  }
  std::string Contents() const { return ReadWholeFile(path_); }
  TempDir dir_;
  // Declared after dir_, so the directory already exists when this path is built from it.
  std::string path_ = dir_.File("record.log");
};

TEST_F(RecordLogTest, CreateWritesOnlyTheHeaderSlot) {
  ASSERT_EQ(CreateRecordLog(7, 512), 0);
  const std::string file = Contents();
  // Creation writes no empty entry slots; the file grows as entries arrive.
  ASSERT_EQ(file.size(), kRecordLogSlotSize);
  EXPECT_EQ(Word(file, 0), 1u);
  EXPECT_EQ(Word(file, 4), 7u);
  EXPECT_EQ(Word(file, 8), 0u);
  EXPECT_EQ(Word(file, 12), 512u);
  EXPECT_EQ(Word(file, 16), 1u);
  EXPECT_EQ(Word(file, 20), 1u);
  EXPECT_EQ(file.find_first_not_of('\0', 24), std::string::npos);
}

TEST_F(RecordLogTest, CreateFailsWithoutANameOrAWritablePlace) {
  SetRecordLogName(std::nullopt);
  EXPECT_EQ(CreateRecordLog(0, 512), -1);
  SetRecordLogName(dir_.File("missing/dir/record.log"));
  EXPECT_EQ(CreateRecordLog(0, 512), -1);
}

TEST_F(RecordLogTest, AnEntryHasTheDocumentedLayout) {
  ASSERT_EQ(CreateRecordLog(0, 512), 0);
  // The 45-character origin lands in a 32-byte field as 31 characters plus a NUL.
  SetRecordLogOrigin("an origin text that is longer than thirty-one", 5, -6);
  errno = ENOENT;
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  // An entry holds words for the sequence number, the first argument, errno and time, then the
  // origin and its two numbers, 12 zero bytes, and the message from byte 68. The message field is
  // the 956 bytes left in the slot, so the 1000 characters keep 955 plus a NUL.
  AppendRecordLog(0, std::string(1000, 'm').c_str());

  const std::string file = Contents();
  ASSERT_EQ(file.size(), 2 * kRecordLogSlotSize);
  const std::string entry = file.substr(kRecordLogSlotSize);
  EXPECT_EQ(Word(entry, 0), 1u);
  EXPECT_EQ(Word(entry, 4), 0u);
  EXPECT_EQ(Word(entry, 8), static_cast<uint32_t>(ENOENT));
  // The time is in seconds and may have ticked since it was sampled, so the check is at-least
  // rather than equal.
  EXPECT_GE(Word(entry, 12), before);
  EXPECT_EQ(entry.substr(16, 32), std::string("an origin text that is longer t") + '\0');
  EXPECT_EQ(Word(entry, 48), 5u);
  EXPECT_EQ(static_cast<int32_t>(Word(entry, 52)), -6);
  EXPECT_EQ(entry.substr(56, 12), std::string(12, '\0'));
  EXPECT_EQ(entry.substr(68), std::string(955, 'm') + '\0');
  // The header moved on to slot 2 and sequence number 2.
  EXPECT_EQ(Word(file, 16), 2u);
  EXPECT_EQ(Word(file, 20), 2u);
}

TEST_F(RecordLogTest, TheSlotAfterTheLastIsSlotOne) {
  ASSERT_EQ(CreateRecordLog(0, 512), 0);
  // With 512 slots, entries 1 to 511 fill slots 1 to 511 and entry 512 wraps onto slot 1, so the
  // file stays at 512 slots; the next slot is then 2 and the next sequence number is 513.
  for (int i = 1; i <= 512; ++i) AppendRecordLog(0, ("message " + std::to_string(i)).c_str());
  const std::string file = Contents();
  ASSERT_EQ(file.size(), 512 * kRecordLogSlotSize);
  EXPECT_STREQ(file.c_str() + 511 * kRecordLogSlotSize + 68, "message 511");
  EXPECT_EQ(Word(file, 511 * kRecordLogSlotSize), 511u);
  EXPECT_STREQ(file.c_str() + 1 * kRecordLogSlotSize + 68, "message 512");
  EXPECT_EQ(Word(file, 1 * kRecordLogSlotSize), 512u);
  EXPECT_EQ(Word(file, 16), 2u);
  EXPECT_EQ(Word(file, 20), 513u);
}

TEST_F(RecordLogTest, FilesThatAreNotUsableRecordLogsAreLeftUntouched) {
  std::string header(kRecordLogSlotSize, '\0');
  const auto withWords = [&](uint32_t marker, uint32_t slots, uint32_t next) {
    std::string h = header;
    StoreLE32(reinterpret_cast<uint8_t*>(h.data()), marker);
    StoreLE32(reinterpret_cast<uint8_t*>(h.data()) + 12, slots);
    StoreLE32(reinterpret_cast<uint8_t*>(h.data()) + 16, next);
    return h;
  };
  // A marker other than 1, a next slot of 0 or equal to the slot count, a single slot, a short
  // header, or a file that is not a log at all each make the append do nothing.
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"foreign marker", withWords(2, 512, 1)},
      {"next slot 0", withWords(1, 512, 0)},
      {"next slot past the end", withWords(1, 512, 512)},
      {"one slot only", withWords(1, 1, 1)},
      {"short header", withWords(1, 512, 1).substr(0, 100)},
      {"empty", ""},
      {"text", "some text file that is not a log\n"},
  };
  for (const auto& c : cases) {
    dir_.Write("record.log", c.content);
    SetRecordLogName(path_);
    AppendRecordLog(0, "entry");
    // The file stays equal byte for byte, so these checks come before any write.
    EXPECT_EQ(Contents(), c.content) << c.what;
  }
}

TEST_F(RecordLogTest, AReadOnlyFileReceivesNothing) {
  ASSERT_EQ(CreateRecordLog(0, 512), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  AppendRecordLog(0, "entry");
  EXPECT_EQ(Contents().size(), kRecordLogSlotSize);
}

TEST_F(RecordLogTest, NothingIsWrittenWithoutANameOrText) {
  ASSERT_EQ(CreateRecordLog(0, 512), 0);
  // A null text writes nothing, and neither does any append made after the name is cleared.
  AppendRecordLog(0, nullptr);
  SetRecordLogName(std::nullopt);
  AppendRecordLog(0, "entry");
  EXPECT_EQ(Contents().size(), kRecordLogSlotSize);
}

}  // namespace
