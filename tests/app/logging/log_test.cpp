/*
 * Tests the logging entry points: LogMessage prints to standard error, copies the line into the
 * text log named by logFileName, and stores the bare text in the next RecordLog slot; ReportError
 * goes through the same outputs. Each test starts from reset settings and a fresh record log, so
 * its first message lands in slot 1.
 */
#include "app/logging/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessSettings();
    SetRecordLogName(dir_.File("record.log"));
    ASSERT_EQ(CreateRecordLog(0, kRecordLogDefaultSlots), 0);
  }
  void TearDown() override {
    ResetProcessSettings();
    SetRecordLogName(std::nullopt);
  }
  // The message text of RecordLog slot `slot`.
  std::string RecordedMessage(int slot) const {
    // Message text starts 68 bytes into a slot, and going through c_str() cuts at the first NUL,
    // which drops the slot's padding; slot 2 is read from 2 * kRecordLogSlotSize + 68.
    return ReadWholeFile(dir_.File("record.log")).substr(slot * kRecordLogSlotSize + 68).c_str();
  }
  TempDir dir_;
};

TEST_F(LogTest, LogMessageWritesStandardErrorAndTextLogWithErrorSuffix) {
  logFileName = dir_.File("text.log");
  const Captured c = Capture([] {
    errno = ECONNREFUSED;
    // A first argument of 1 appends " : " and errno to the screen and text-log lines; 0 adds
    // nothing.
    LogMessage(1, "Unable to connect to %s [%d]", "srv1", 811);
    LogMessage(0, "plain %s", "line");
    // errno must come back unchanged even after logging's own file writes.
    EXPECT_EQ(errno, ECONNREFUSED);
  });
  const std::string expected =
      "Unable to connect to srv1 [811] : " + std::to_string(ECONNREFUSED) + "\nplain line\n";
  EXPECT_EQ(c.err, expected);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(ReadWholeFile(*logFileName), expected);
  // The RecordLog keeps the text without the suffix.
  EXPECT_EQ(RecordedMessage(1), "Unable to connect to srv1 [811]");
  EXPECT_EQ(RecordedMessage(2), "plain line");
}

TEST_F(LogTest, ReportErrorPrintsOnStandardOutputWithTheProgramName) {
  programName = "sorvenel";
  logFileName = dir_.File("text.log");
  // Only the screen line gets the "name: " prefix; the text log and record log keep the bare
  // message.
  const Captured c = Capture([] { ReportError("Cannot open file %s", "a.tif"); });
  EXPECT_EQ(c.out, "sorvenel: Cannot open file a.tif\n");
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(ReadWholeFile(*logFileName), "Cannot open file a.tif\n");
  EXPECT_EQ(RecordedMessage(1), "Cannot open file a.tif");
}

TEST_F(LogTest, ReportErrorWithoutProgramNameUsesTheErrorBoxAndCutsAt1024) {
  const std::string longText(1500, 'x');
  const Captured c = Capture([&] { ReportError("%s", longText.c_str()); });
  EXPECT_EQ(c.out, "");
  // With no program name the text goes to standard error behind a fixed prefix, cut to 1024 of the
  // 1500 characters.
  EXPECT_EQ(c.err, "QvCS Error: " + std::string(1024, 'x') + "\n");
}

TEST_F(LogTest, AnUnwritableTextLogIsSkipped) {
  logFileName = dir_.File("no/such/dir/text.log");
  // A text log that cannot be opened is skipped, and the screen line still appears.
  const Captured c = Capture([] { LogMessage(0, "still printed"); });
  EXPECT_EQ(c.err, "still printed\n");
}

TEST_F(LogTest, StartupBannerIsThreeLinesWithTheLocalTime) {
  const Captured c = Capture([] { LogStartupBanner(); });
  EXPECT_THAT(c.err, testing::MatchesRegex("\\*{10}\nsorvenel starting:  "
                                           "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                           "\n\\*{10}\n"));
}

}  // namespace
