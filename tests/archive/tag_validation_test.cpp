/*
 * Checks tag validation against a loopback relay. QvCSServerValidate sends text handed in by the
 * caller, and QvCSValidateTagFile first reads that text from a tag file. The text travels
 * scrambled with kLookupKey, and the server's report is answered scrambled the same way, so
 * Scrambled builds the expected bytes in both directions. The report is copied to standard output
 * and appended to logFileName when that is set. Local failures return -2 to -6 and send nothing,
 * while failed replies give -1 or -2.
 */
#include "archive/tag_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/relay_fixture.h"
#include "protocol/scramble.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;

std::string Scrambled(std::string bytes) {
  QvCSScramble(bytes.data(), bytes.size(), kLookupKey);
  return bytes;
}

class TagValidationTest : public RelayTest {
 protected:
  TempDir dir_;
};

TEST_F(TagValidationTest, TheTextGoesScrambledWithItsTerminatorAndIsLeftUnchanged) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  connection->sessionKey = 6;
  const std::string report = "VALID:1:ok\r\n";
  // The reply values 2, 0, 2 and the report's length of 12 come before the scrambled report
  // itself.
  relay_.Answer(200, AnswerOf({2, 0, 2, static_cast<int64_t>(report.size())}, Scrambled(report)));
  // Scrambling works on a copy: the caller's array still reads "abc" afterwards.
  char text[] = "abc";
  const Captured out =
      Capture([&] { EXPECT_EQ(QvCSServerValidate(connection.get(), text, 9), 0); });
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(out.out, report);
  const std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0].body, HasSubstr("\"response\" : \"H C2 L D-1\" "));
  const std::vector<BodyItem> items = BodyItems(requests[0].body);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].value, 6);
  // The header carries the caller's 9 rather than the text's length. The item before the text is
  // 4: "abc" plus its terminator.
  EXPECT_EQ(items[1].bytes, HeaderBytes(3052, 9));
  EXPECT_EQ(items[2].value, 36451);
  EXPECT_EQ(items[3].value, 4);
  EXPECT_EQ(items[4].bytes, Scrambled(std::string("abc", 4)));
}

TEST_F(TagValidationTest, TheReportGoesUnchangedToStandardOutputAndTheLog) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  // The report contains a control byte, a CRLF and an embedded zero byte. All 16 bytes must reach
  // the output and the log unchanged, so they cannot be handled as a C string.
  const std::string report("VALID:0:\x01\r\nno\0end", 16);
  relay_.Answer(200, AnswerOf({2, 0, 2, 16}, Scrambled(report)));
  const std::string log = dir_.Write("run.log", "before\n");
  logFileName = log;
  const std::string tag = dir_.Write("doc.tag", "Name:value\n");
  const Captured out =
      Capture([&] { EXPECT_EQ(QvCSValidateTagFile(connection.get(), tag.c_str()), 0); });
  EXPECT_EQ(out.out, report);
  EXPECT_EQ(ReadWholeFile(log), "before\n" + report);
  // QvCSValidateTagFile puts 0 in the header's length field. The text item is the file's 11 bytes
  // plus a terminator.
  EXPECT_EQ(BodyItems(Requests()[0].body)[1].bytes, HeaderBytes(3052, 0));
  EXPECT_EQ(BodyItems(Requests()[0].body)[4].bytes, Scrambled(std::string("Name:value\n", 12)));
}

// A third value of 6000 gives -2, and a 3 gives -1. A report length of 0 gives -1. A length of 50
// with only five bytes present is reported as unreadable. A missing length gets the status
// message, and a first value of 3 is reported as not logged on. Every case writes the same line to
// standard error.
TEST_F(TagValidationTest, AnswersWithoutAReportFail) {
  const struct {
    std::string answer;
    int32_t status;
    std::string out;
  } cases[] = {
      {AnswerOf({2, 0, 6000, 0}), -2, ""},
      {AnswerOf({2, 0, 3, 0}), -1, ""},
      {AnswerOf({2, 0, 2, 0}), -1, ""},
      {AnswerOf({2, 0, 2, 50}, "short"), -1, "test: Cannot read buffer from server\n"},
      {AnswerOf({2, 0, 2}), -1, "test: Cannot get status of lookup from QvCSClientServer\n"},
      {AnswerOf({3, 0}), -1, "test: Not logged on\n"},
  };
  const std::string tag = dir_.Write("doc.tag", "Name:value\n");
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(274);
    relay_.Answer(200, c.answer);
    int32_t status = 0;
    const Captured out =
        Capture([&] { status = QvCSValidateTagFile(connection.get(), tag.c_str()); });
    EXPECT_EQ(status, c.status) << c.answer;
    EXPECT_EQ(out.out, c.out) << c.answer;
    EXPECT_EQ(out.err, "Error during call to QvCSServerValidate\n") << c.answer;
  }
}

TEST_F(TagValidationTest, LocalFailuresSendNothing) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  const std::string empty = dir_.Write("empty.tag", "");
  const std::string big = dir_.Write("big.tag", "");
  // truncate gives a sparse file of INT32_MAX bytes, which is refused as too large before anything
  // is read or sent.
  ASSERT_EQ(truncate(big.c_str(), INT32_MAX), 0);
  const struct {
    QvCSConnection* connection;
    std::string tag;
    int32_t status;
    std::string err;
  } cases[] = {
      {nullptr, empty, -2, "Cannot validate tags as no connection to server\n"},
      {connection.get(), "", -3, "Cannot validate tags as no tag file given\n"},
      {connection.get(), dir_.File("absent"), -4,
       "Cannot validate tags as cannot open tag file " + dir_.File("absent") + " : 2\n"},
      {connection.get(), empty, -6, "Couldnt read tag file into buffer to validate tags : "},
      {connection.get(), big, -6,
       "Cannot validate tags as tag file " + big + " of 2147483647 bytes is too large to send\n"},
  };
  for (const auto& c : cases) {
    int32_t status = 0;
    const Captured out =
        Capture([&] { status = QvCSValidateTagFile(c.connection, c.tag.c_str()); });
    EXPECT_EQ(status, c.status) << c.err;
    EXPECT_THAT(out.err, HasSubstr(c.err));
  }
  // Empty text of size 0 is refused with -1 before any request is made.
  EXPECT_EQ(QvCSServerValidate(connection.get(), "", 0), -1);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
