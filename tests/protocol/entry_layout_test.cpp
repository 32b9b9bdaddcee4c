/*
 * Checks the words written for entries: the fixed five-word fast-add header, and the universal-add
 * words, which appear depending on what a UniversalAddLayout enables. Each case compares the
 * written bytes with Words(...). It also checks that UniversalAddEntryLength adds those words to
 * the payload sizes they announce.
 */
#include "protocol/entry_layout.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "support/wire_bytes.h"

namespace {

std::string WordsOf(const UniversalAddLayout& layout) {
  // The buffer is prefilled with 0x55, so any byte the writer skips shows up as a mismatch.
  std::string bytes(static_cast<std::size_t>(UniversalAddWordsSize(layout)), '\x55');
  WriteUniversalAddWords(reinterpret_cast<uint8_t*>(bytes.data()), layout);
  return bytes;
}

TEST(EntryLayoutTest, TheKeyIsOneFixedNumberFrom1To99) {
  EXPECT_GE(kEntryKey, 1u);
  EXPECT_LE(kEntryKey, 99u);
}

TEST(EntryLayoutTest, AFastAddHeaderIsFiveWords) {
  std::string header(kFastAddHeaderSize, '\0');
  WriteFastAddHeader(reinterpret_cast<uint8_t*>(header.data()), 8, 1000, 17);
  // The header starts with 20, which matches five 4-byte words, followed by the entry key and the
  // three given values.
  EXPECT_EQ(header, Words({20, kEntryKey, 8, 1000, 17}));
}

TEST(EntryLayoutTest, TheSourcePartIsPaddedWithOneToFourZeroBytes) {
  const struct {
    std::string source;
    int64_t field;
  } cases[] = {{"ab", 4}, {"abc", 8}, {"abcd", 8}, {"abcdefg", 12}, {"a", 4}};
  for (const auto& c : cases) {
    // The field rounds the source length up to a multiple of four with at least one NUL after it:
    // 1 and 2 give 4, 3 and 4 give 8, and 7 gives 12.
    EXPECT_EQ(SourceFieldSize(c.source.size()), c.field) << c.source;
    UniversalAddLayout layout;
    layout.source = c.source;
    layout.hasTag = true;
    layout.tagSize = 9;
    std::string source = c.source;
    source.resize(static_cast<std::size_t>(c.field), '\0');
    EXPECT_EQ(WordsOf(layout),
              Words({2, static_cast<uint32_t>(c.field)}) + source + Words({1, kEntryKey, 9}))
        << c.source;
    // For "ab" the total is 12 + 4 + 4 + 4 + 9 = 33: the base, the word before the source, the
    // padded source, the word before the tag, and the 9 tag bytes.
    EXPECT_EQ(UniversalAddEntryLength(layout), 12 + 4 + c.field + 4 + 9) << c.source;
  }
}

TEST(EntryLayoutTest, UniversalWordsComeInTheirOrderAndOnlyWhenPresent) {
  UniversalAddLayout all;
  all.source = "scan7";
  all.docNumbers = true;
  all.docNumber = 3;
  all.docCount = 5;
  all.dFlag = true;
  all.blobType = 8;
  all.blobSizes = {100, 7};
  all.hasFTS = true;
  all.ftsSize = 30;
  all.hasTag = true;
  all.tagSize = 40;
  // Words appear only for the parts the layout enables, in a fixed order. The length adds each
  // announced size here: blobs of 100 and 7, FTS of 30 and a tag of 40.
  EXPECT_EQ(WordsOf(all), Words({2 + 4 + 8, 3, 5, 8}) + std::string("scan7\0\0\0", 8) +
                              Words({1 + 2 + 8, kEntryKey, 2, 8, 100, 7, 30, 40}));
  EXPECT_EQ(UniversalAddEntryLength(all), 12 + (4 + 8) + 8 + (8 + 8) + 4 + 4 + 100 + 7 + 30 + 40);

  UniversalAddLayout blobOnly;
  blobOnly.blobType = 2;
  blobOnly.blobSizes = {5};
  EXPECT_EQ(WordsOf(blobOnly), Words({1, 2, kEntryKey, 1, 2, 5}));
  EXPECT_EQ(UniversalAddEntryLength(blobOnly), 12 + 12 + 5);

  UniversalAddLayout ftsAndFlag;
  ftsAndFlag.dFlag = true;
  ftsAndFlag.hasFTS = true;
  ftsAndFlag.ftsSize = 6;
  EXPECT_EQ(WordsOf(ftsAndFlag), Words({1 + 8, 8, kEntryKey, 6}));
  // A default layout sets no content flags.
  EXPECT_EQ(ContentFlags(UniversalAddLayout{}), 0u);
}

}  // namespace
