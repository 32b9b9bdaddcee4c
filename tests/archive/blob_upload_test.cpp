/*
 * Tests the BLOB upload calls QvCSAddNewBLOB, PutBLOBFile, NewPutBLOBFile, QvCSAddDocumentForBLOB
 * and QvCSCreateBLOBContainer against queued relay answers. An upload request carries the session
 * key, a header, a name item, the server key, a time-based scramble key, the type, the size and
 * the scrambled file bytes. Its answer is read as a run of pairs, the second of which holds the
 * lock status. Failures before the send must leave no items behind for the next request on the
 * same connection.
 */
#include "archive/blob_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/logon.h"
#include "protocol/relay_fixture.h"
#include "protocol/scramble.h"
#include "support/temp_dir.h"

namespace {

using testing::HasSubstr;

// The key passed here is the one the request itself carried, read back from its items.
std::string Scrambled(std::string bytes, uint32_t key) {
  QvCSScramble(bytes.data(), bytes.size(), key);
  return bytes;
}

class BLOBUploadTest : public RelayTest {
 protected:
  // The items of the one request sent since Connected, its descriptor
  // checked.
  std::vector<BodyItem> OnlyRequest(const std::string& descriptor) {
    const std::vector<LoopbackRelay::Request> requests = Requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return {};
    EXPECT_THAT(requests[0].body, HasSubstr("\"response\" : \"" + descriptor + "\" "));
    return BodyItems(requests[0].body);
  }
  TempDir dir_;
};

TEST_F(BLOBUploadTest, AddNewBLOBSendsTheFileScrambledUnderTheTimeAndGivesTheHandle) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  connection->sessionKey = 9;
  const std::string content = "%PDF-1.4 some bytes\n";
  const std::string path = dir_.Write("doc.pdf", content);
  // The answer pairs, in order: 2, a lock status of 0, the put confirmation 2, and finally 2 with
  // the handle 77.
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0, 2, 77}));
  const auto before = static_cast<uint32_t>(time(nullptr));
  EXPECT_EQ(QvCSAddNewBLOB(connection.get(), path.c_str(), 8), 77u);
  const auto after = static_cast<uint32_t>(time(nullptr));
  const std::vector<BodyItem> items = OnlyRequest("H A5 I H H");
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].value, 9);
  EXPECT_EQ(items[1].bytes, HeaderBytes(4000, 5));
  EXPECT_EQ(items[2].bytes, std::string("BLOB", 5));
  EXPECT_EQ(items[3].value, 265);  // the server key
  const auto ekey = static_cast<uint32_t>(items[4].value);
  EXPECT_GE(ekey, before);
  // The scramble key is the current time, so it can only be bounded by the readings taken before
  // and after the call.
  EXPECT_LE(ekey, after);
  EXPECT_EQ(items[5].value, 8);
  EXPECT_EQ(items[6].value, static_cast<int64_t>(content.size()));
  EXPECT_EQ(items[7].bytes, Scrambled(content, ekey));
}

TEST_F(BLOBUploadTest, KeyZeroSendsTheClearBytesAndAnEmptyFileSendsNoDataItem) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0, 2, 1}));
  const std::string path = dir_.Write("clear", "clear text");
  // A key of 0 leaves the bytes clear; 4000 is the message and 3 the type.
  EXPECT_EQ(PutBLOBFile(connection.get(), "BLOB", path.c_str(), 4000, 0, 3), 0);
  std::vector<BodyItem> items = OnlyRequest("H A5 I H H");
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[4].value, 0);
  EXPECT_EQ(items[7].bytes, "clear text");
  // The confirmation is left for the caller.
  QvCSHeader confirmation;
  // PutBLOBFile stops after the put confirmation and leaves the final pair, here 2 with 1, for the
  // caller to read.
  EXPECT_EQ(QvCSReadHeader(connection.get(), &confirmation), 0);
  EXPECT_EQ(confirmation.second, 1);

  // Moving seen_ to the current count makes OnlyRequest look only at the request that follows.
  seen_ = relay_.requests().size();
  const std::string empty = dir_.Write("empty", "");
  EXPECT_EQ(PutBLOBFile(connection.get(), "BLOB", empty.c_str(), 4000, 1234, 3), 0);
  items = OnlyRequest("H A5 I H H");
  // An empty file sends size 0 and no data item, so seven items arrive instead of eight.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[6].value, 0);
}

TEST_F(BLOBUploadTest, AFileThatCannotBeReadOrSentLeavesNothingPending) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  const std::string big = dir_.Write("big", "");
  ASSERT_EQ(truncate(big.c_str(), int64_t{1} << 31), 0);  // sparse: costs no disk
  const struct {
    std::string path;
    std::string report;
  } cases[] = {
      {dir_.File("absent"), "test: Cannot open file " + dir_.File("absent") + "\n"},
      {big, "test: File " + big + " of 2147483648 bytes is too large to send: at most " +
                "2147483647 bytes fit\n"},
  };
  // Both the absent file and the 2^31-byte file, one past INT32_MAX, fail with -1 before sending,
  // in PutBLOBFile and NewPutBLOBFile alike.
  for (const auto& c : cases) {
    int32_t result = 0;
    const Captured out = Capture(
        [&] { result = PutBLOBFile(connection.get(), "BLOB", c.path.c_str(), 4000, 1, 3); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.out, c.report);
    int32_t status = 0;
    Capture([&] { status = NewPutBLOBFile(connection.get(), "12", c.path.c_str(), 3006, 1); });
    EXPECT_EQ(status, -1);
  }
  // The next request carries its own items only.
  relay_.Answer(200, AnswerOf({2, 0}));
  QvCSArchiveLogoff(connection.get(), 5);
  const std::vector<BodyItem> items = OnlyRequest("H");
  // The logoff that follows carries only its own two items, so nothing from the failed uploads was
  // left queued.
  EXPECT_EQ(items.size(), 2u);
}

TEST_F(BLOBUploadTest, LockedRefusedAndUnexpectedAnswers) {
  const std::string path = dir_.Write("doc", "bytes");
  const struct {
    std::vector<int64_t> answer;
    uint32_t handle;
    const char* report;
  } cases[] = {
      {{2, 0, 5, 0}, 0, "test: Cannot add BLOB to server\n"},
      {{2, 0, 5, 0, 2, 0, 2, 5}, 0, "test: Cannot add BLOB to server\n"},
      {{2, 0, 0, 0, 3, 0},
       0,
       "test: Got unexpected response from QvCSClientServer\ntest: Cannot add BLOB to server\n"},
      {{2, 0, 0, 0, 2, 0, 4, 17},
       0,
       "test: Cannot get confirmation of add BLOB from QvCSClientServer\n"},
      // Neither stored nor refused: its value is no handle.
      {{2, 0, 0, 0, 2, 0, 7, 17}, 0, "test: Got unexpected response from QvCSClientServer\n"},
      {{2, 0, 0},
       0,
       "test: Cannot send file to QvCSClientServer 2\ntest: Cannot add BLOB to server\n"},
      {{2, 0, 0, 0, 2},
       0,
       "test: Cannot send file to QvCSClientServer 3\ntest: Cannot add BLOB to server\n"},
      {{3, 0}, 0, "test: Not logged on\ntest: Cannot add BLOB to server\n"},
  };
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  // A lock status of 5 fails the add even when later pairs confirm it. A put confirmation other
  // than 2 prints the unexpected line, and an answer that stops early prints the send failure
  // numbered 2 or 3.
  for (const auto& c : cases) {
    relay_.Answer(200, AnswerOf(c.answer));
    uint32_t handle = 1;
    const Captured out =
        Capture([&] { handle = QvCSAddNewBLOB(connection.get(), path.c_str(), 3); });
    EXPECT_EQ(handle, c.handle) << c.report;
    EXPECT_EQ(out.out, c.report);
  }
  // PutBLOBFile itself tells a lock apart.
  relay_.Answer(200, AnswerOf({2, 0, 5, 0}));
  // Called directly, both put functions return -2 for lock status 5 instead of the -1 of other
  // failures.
  EXPECT_EQ(PutBLOBFile(connection.get(), "BLOB", path.c_str(), 4000, 1, 3), -2);
  EXPECT_EQ(NewPutBLOBFile(connection.get(), "1", path.c_str(), 3006, 1), -2);
}

TEST_F(BLOBUploadTest, ADocumentForABLOBIsTheTagFileUnderTheHandlesName) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  const std::string tag = "Name:value\n";
  const std::string path = dir_.Write("doc.tag", tag);
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0}));
  EXPECT_EQ(QvCSAddDocumentForBLOB(connection.get(), path.c_str(), 123), 0);
  const std::vector<BodyItem> items = OnlyRequest("H A5 I H");
  ASSERT_EQ(items.size(), 7u);
  // The document goes as message 3006 with header length 4, the handle 123 as NUL-ended text, and
  // the tag scrambled under the key sent in item 4.
  EXPECT_EQ(items[1].bytes, HeaderBytes(3006, 4));
  EXPECT_EQ(items[2].bytes, std::string("123", 4));
  EXPECT_EQ(items[3].value, 265);
  EXPECT_EQ(items[5].value, static_cast<int64_t>(tag.size()));
  EXPECT_EQ(items[6].bytes, Scrambled(tag, static_cast<uint32_t>(items[4].value)));

  // A put confirmation of 4 gives -1 and prints both the unexpected line and the failure for
  // handle 123.
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 4, 0}));
  int32_t result = 0;
  const Captured out =
      Capture([&] { result = QvCSAddDocumentForBLOB(connection.get(), path.c_str(), 123); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out.out,
            "test: Got unexpected response from QvCSClientServer\n"
            "test: Cannot add Document for BLOB 123 to server\n");
}

TEST_F(BLOBUploadTest, AContainerSendsItsCountAsLengthThenTypeAndHandles) {
  std::unique_ptr<QvCSConnection> connection = Connected(264);
  const uint32_t handles[] = {11, 12, 4000000000u};
  relay_.Answer(200, AnswerOf({2, 0, 2, 55}));
  EXPECT_EQ(QvCSCreateBLOBContainer(connection.get(), handles, 3, 0x80000002u), 55u);
  const std::vector<BodyItem> items = OnlyRequest("H H");
  ASSERT_EQ(items.size(), 6u);
  // The header's length field is the handle count, 3, followed by the type and one item per
  // handle. 4000000000 checks that handles above INT32_MAX come through unsigned.
  EXPECT_EQ(items[1].bytes, HeaderBytes(4006, 3));
  EXPECT_EQ(static_cast<uint32_t>(items[2].value), 0x80000002u);
  EXPECT_EQ(items[3].value, 11);
  EXPECT_EQ(static_cast<uint32_t>(items[5].value), 4000000000u);

  const struct {
    std::vector<int64_t> answer;
    uint32_t handle;
    const char* report;
  } cases[] = {
      {{2, 0, 4, 9}, 0, "test: Create BLOB container failed in QvCSClientServer\n"},
      {{2, 0, 7, 9}, 0, "test: Got unexpected response from QvCSClientServer\n"},
      {{2, 0, 2},
       0,
       "test: Cannot get confirmation of create BLOB container from QvCSClientServer\n"},
      {{3, 0}, kContainerNotSent, "test: Not logged on\n"},
  };
  // Only a first pair of 3 gives kContainerNotSent; every answered failure gives 0.
  for (const auto& c : cases) {
    relay_.Answer(200, AnswerOf(c.answer));
    uint32_t handle = 1;
    const Captured out =
        Capture([&] { handle = QvCSCreateBLOBContainer(connection.get(), handles, 3, 2); });
    EXPECT_EQ(handle, c.handle) << c.report;
    EXPECT_EQ(out.out, c.report);
  }
}

TEST_F(BLOBUploadTest, TracesOfAnUploadAtDebugLevel2) {
  std::unique_ptr<QvCSConnection> connection = Connected(265);
  const std::string path = dir_.Write("doc", "12345");
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0, 2, 8}));
  // At debugLevel 2 each step of the upload writes a trace line to standard error, in exactly the
  // order expected below.
  debugLevel = 2;
  const Captured out = Capture([&] { QvCSAddNewBLOB(connection.get(), path.c_str(), 1); });
  EXPECT_EQ(out.err,
            "About to add blob\n"
            "About to start request to PutBLOBFile\n"
            "About to read file into buffer\n"
            "About to send data >BLOB<\n"
            "About to send server key\n"
            "About to send ekey\n"
            "About to send BLOB type\n"
            "About to send fileSize 5\n"
            "About to send file data\n"
            "About to get confirmation of put file\n"
            "Got lock status in NewPutBLOBFile\n"
            "got confirmation of put file\n"
            "About to get confirmation of add blob\n"
            "Got confirmation of add blob\n");
}

}  // namespace
