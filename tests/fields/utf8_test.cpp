/*
 * Checks the UTF-8 helpers on hand-built byte strings. Utf8SequenceLength measures the sequence at
 * the start of a text, Utf8Length counts sequences across a whole text, and IsValidUtf8 gives 1
 * only when every byte sits in a complete sequence.
 */
#include "fields/utf8.h"

#include <gtest/gtest.h>

namespace {

// A lead byte whose continuation bytes are missing or broken counts as one byte, so a caller
// stepping by this length always moves forward; overlong forms and surrogates are judged by length
// alone.
TEST(Utf8SequenceLength, CountsCompleteSequencesAndOneForAnythingElse) {
  const struct {
    const char* text;
    int32_t length;
  } cases[] = {
      {"", 0},
      {"a", 1},
      {"\xc3\xa9", 2},
      {"\xe2\x82\xac", 3},
      {"\xf0\x9f\x98\x80", 4},
      {"\xc3", 1},      // cut short by the terminator
      {"\xe2\x82", 1},  // cut short
      {"\xe2"
       "a\x82",
       1},                      // broken
      {"\x80", 1},              // stray continuation byte
      {"\xf8\x88\x80\x80", 1},  // no sequence starts with 0xF8
      {"\xc0\x80", 2},          // overlong forms pass
      {"\xed\xa0\x80", 3},      // and surrogates
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.text), c.length) << c.text;
  EXPECT_EQ(Utf8SequenceLength(nullptr), 0);
}

TEST(Utf8Length, CountsSequences) {
  EXPECT_EQ(Utf8Length("a\xc3\xa9"
                       "b"),
            3);
  EXPECT_EQ(Utf8Length("\xe2\x82\xac\xf0\x9f\x98\x80"), 2);
  // Neither byte can start a sequence, so each counts as a sequence of its own, giving 2.
  EXPECT_EQ(Utf8Length("\xff\xfe"), 2);
  EXPECT_EQ(Utf8Length(""), 0);
  EXPECT_EQ(Utf8Length(nullptr), 0);
}

TEST(IsValidUtf8, WantsEveryByteInACompleteSequence) {
  const struct {
    const char* text;
    int32_t valid;
  } cases[] = {
      {"", 1},
      {"abc", 1},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 1},
      {"\xc0\x80", 1},
      {"\xed\xa0\x80", 1},
      {"\x80", 0},
      {"a\xc3", 0},
      {"\xe2\x82", 0},
      {"\xc3\xa9\x80", 0},
      {"\xf8\x88\x80\x80\x80", 0},
      {"\xff", 0},
      {"caf\xe9", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  EXPECT_EQ(IsValidUtf8(nullptr), 1);
}

}  // namespace
