/*
 * Tests the bounded C-string helpers, whose capacity counts the terminating NUL; they return the
 * destination on success, or nullptr for a null destination or a zero capacity.
 */
#include "app/logging/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/capture.h"

TEST(CopyStringBounded, CopiesWhatFitsAndLogsACut) {
  char buffer[6] = "xxxxx";
  // "abcde" plus its NUL is exactly 6 bytes, so it is copied with no message.
  std::string err = Capture([&] { EXPECT_EQ(CopyStringBounded(buffer, "abcde", 6), buffer); }).err;
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(err, "");

  // Seven bytes are needed: the first five are kept and the cut is reported on standard error.
  err = Capture([&] { CopyStringBounded(buffer, "abcdef", 6); }).err;
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(err, "abcdef exceeds 5, truncating to >\nabcde\n");

  // A null source leaves the destination empty.
  CopyStringBounded(buffer, nullptr, 6);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(CopyStringBounded(nullptr, "a", 6), nullptr);
  EXPECT_EQ(CopyStringBounded(buffer, "a", 0), nullptr);
}

TEST(JoinStrings, JoinsOnlyWhenTheResultStaysBelowTheCapacity) {
  char buffer[1024];
  std::string thousand(1000, 'd');
  std::strcpy(buffer, thousand.c_str());
  // 1000 + 24 is not below 1024: refused, destination unchanged.
  const std::string text(24, 't');
  const std::string err =
      Capture([&] { EXPECT_EQ(JoinStrings(buffer, text.c_str(), 1024), buffer); }).err;
  EXPECT_EQ(err, "Tried to join " + thousand + " and " + text + " into a 1023 size string\n");
  EXPECT_EQ(std::string(buffer), thousand);

  // 1000 + 23 = 1023, which is below 1024, so the join goes through and fills every byte before
  // the NUL.
  EXPECT_EQ(JoinStrings(buffer, text.substr(1).c_str(), 1024), buffer);
  EXPECT_EQ(std::string(buffer).size(), 1023u);
  EXPECT_EQ(JoinStrings(nullptr, "a", 8), nullptr);
  EXPECT_EQ(JoinStrings(buffer, nullptr, 8), nullptr);
}

TEST(DuplicateString, CopiesOrGivesNone) {
  EXPECT_EQ(DuplicateString("abc"), "abc");
  EXPECT_FALSE(DuplicateString(nullptr));
}
