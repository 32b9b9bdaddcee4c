/*
 * Drives the document-adding calls against a loopback relay and checks the entries they send, the
 * statuses they return and the lines they print. Each fixture test opens a connection at a given
 * level with Connected and queues the relay's answer. It then runs the call inside Capture and
 * inspects Requests(), which holds the requests sent since that Connected. SetUp writes a 15-byte
 * BLOB, an 11-byte tag file and a 9-byte FTS file, and the expected entries are built from those
 * sizes with Words and Scrambled. RefusalStatus is checked on its own first, and the server-answer
 * cases expect the same mapping from both add calls.
 */
#include "archive/add_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "protocol/entry_layout.h"
#include "protocol/relay_fixture.h"
#include "protocol/scramble.h"
#include "support/temp_dir.h"
#include "support/wire_bytes.h"

namespace {

using testing::HasSubstr;

// Takes its argument by value and scrambles that copy in place under kEntryKey. Calling it once
// per file therefore gives each file scrambled separately, which is how the expected entries join
// them.
std::string Scrambled(std::string bytes) {
  QvCSScramble(bytes.data(), bytes.size(), kEntryKey);
  return bytes;
}

class AddDocumentTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    // These sizes, 15, 11 and 9 bytes, are the size words that the expected entries carry.
    blob_ = dir_.Write("doc.pdf", "%PDF blob bytes");
    tag_ = dir_.Write("doc.tag", "Name:value\n");
    fts_ = dir_.Write("doc.fts", "full text");
  }

  // The universal add of `blobs` with the tag file; its outcome.
  int32_t Universal(QvCSConnection* connection, std::vector<const char*> blobs,
                    const char* fts = nullptr, const char* source = nullptr, int32_t number = 0,
                    int32_t count = 0, int32_t dFlag = 0) {
    // Always passes tag_ as the tag and 8 as the BLOB type; blobs.data() goes with its size, so an
    // empty vector gives a count of 0.
    return QvCSUniversalAddDocument(connection, tag_.c_str(), blobs.data(),
                                    static_cast<int32_t>(blobs.size()), fts, 8, source, number,
                                    count, dFlag);
  }

  // The entry (the request's one data item after the header) of each
  // request since Connected whose message is `message`.
  std::vector<std::string> Entries(int32_t message) {
    std::vector<std::string> entries;
    for (const LoopbackRelay::Request& request : Requests()) {
      const std::vector<BodyItem> items = BodyItems(request.body);
      // Only a request with exactly three items, whose second is the header of `message` with
      // length 1, counts as an add. Its third item is taken as the entry, and its descriptor must
      // be "H H".
      if (items.size() == 3 && items[1].bytes == HeaderBytes(message, 1)) {
        EXPECT_THAT(request.body, HasSubstr("\"response\" : \"H H\" "));
        entries.push_back(items[2].bytes);
      }
    }
    return entries;
  }

  TempDir dir_;
  std::string blob_;
  std::string tag_;
  std::string fts_;
};

TEST(RefusalStatusTest, KeepsNegativeResultsAndRefusesTheRest) {
  const struct {
    int32_t error;
    int32_t status;
    bool reported;
  } cases[] = {
      {3, -17, false},
      {0, -20, false},
      {19, -1, false},
      {-1, -21, false},
      {INT32_MIN + 20, INT32_MIN, false},
      {20, kRefusedOutOfRange, true},
      {120, kRefusedOutOfRange, true},
      {INT32_MAX, kRefusedOutOfRange, true},
      {INT32_MIN + 19, kRefusedOutOfRange, true},
      {INT32_MIN, kRefusedOutOfRange, true},
  };
  // Worked cases: an error below 20 becomes the error minus 20, so 3 gives -17, 0 gives -20 and
  // INT32_MIN + 20 gives INT32_MIN without overflow. 20 and above, or anything below INT32_MIN +
  // 20, gives kRefusedOutOfRange and prints the number after the program name set here.
  programName = "test";
  for (const auto& c : cases) {
    int32_t status = 0;
    const Captured out = Capture([&] { status = RefusalStatus(c.error); });
    EXPECT_EQ(status, c.status) << c.error;
    EXPECT_EQ(out.out, c.reported ? "test: Server refused the document with error number " +
                                        std::to_string(c.error) + "\n"
                                  : "")
        << c.error;
  }
}

TEST_F(AddDocumentTest, TheFastAddSendsOneEntryOfHeaderBLOBAndTag) {
  std::unique_ptr<QvCSConnection> connection = Connected(260);
  // The second pair, 2 with 41, is the stored reply; the fast add returns 0 and prints nothing of
  // the 41.
  relay_.Answer(200, AnswerOf({2, 0, 2, 41}));
  const Captured out = Capture([&] {
    EXPECT_EQ(QvCSFastAddDocumentByName(connection.get(), tag_.c_str(), blob_.c_str(), 8), 0);
  });
  EXPECT_EQ(out.out, "");  // the fast add prints no handle
  const std::vector<std::string> entries = Entries(3061);
  // The first word, 20, is the byte count of the five header words. Then come the key, type 8 and
  // the sizes 15 and 11, followed by the BLOB and the tag, each scrambled.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], Words({20, kEntryKey, 8, 15, 11}) + Scrambled("%PDF blob bytes") +
                            Scrambled("Name:value\n"));
}

TEST_F(AddDocumentTest, TheFastAddsLocalFailures) {
  std::unique_ptr<QvCSConnection> connection = Connected(260);
  const std::string empty = dir_.Write("empty.tag", "");
  const std::string big = dir_.Write("big", "");
  ASSERT_EQ(truncate(big.c_str(), INT32_MAX - 20), 0);  // one byte over with the header
  const struct {
    std::string tag;
    std::string blob;
    int32_t status;
    std::string report;
  } cases[] = {
      {tag_, dir_.File("absent"), -2, "test: Cannot open BLOB File " + dir_.File("absent") + "\n"},
      {dir_.File("absent"), blob_, -3, "test: Cannot open tag File " + dir_.File("absent") + "\n"},
      {empty, blob_, -5, "test: Error during reading data\n"},
      {tag_, big, -5,
       "test: Entry of 2147483658 bytes for " + big + " and " + tag_ +
           " is too large to send: at most 2147483647 bytes fit\n"},
      {"", blob_, -1, ""},
  };
  // Every case fails before anything is sent. An absent BLOB gives -2, an absent tag gives -3, an
  // empty tag or an oversized entry gives -5, and an empty tag name gives -1 with no report. The
  // big file's 2147483627 bytes, plus the 20-byte header and the 11-byte tag, make the reported
  // 2147483658.
  for (const auto& c : cases) {
    int32_t status = 0;
    const Captured out = Capture([&] {
      status = QvCSFastAddDocumentByName(connection.get(), c.tag.c_str(), c.blob.c_str(), 8);
    });
    EXPECT_EQ(status, c.status) << c.report;
    EXPECT_EQ(out.out, c.report);
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AddDocumentTest, ServerAnswersOfTheOneRequestAdds) {
  // A second pair starting with 4 carries the server's error through RefusalStatus: 3 gives -17
  // and -1 gives -21. 20 gives kRefusedOutOfRange, which these cases show is also -21 and differs
  // only by its report. A missing value gives -8.
  const struct {
    std::vector<int64_t> answer;
    int32_t status;
    std::string report;
  } cases[] = {
      {{2, 0, 4, 3}, -17, ""},
      {{2, 0, 4, 20}, -21, "test: Server refused the document with error number 20\n"},
      {{2, 0, 4, -1}, -21, ""},
      // Neither stored nor refused: never reported as stored.
      {{2, 0, 7, 3}, -1, "test: Got unexpected response from QvCSClientServer\n"},
      {{2, 0, 0, 3}, -1, "test: Got unexpected response from QvCSClientServer\n"},
      {{2, 0, 2}, -8, "test: Cannot get confirmation of add BLOB from QvCSClientServer\n"},
      {{3, 0}, -1, "test: Not logged on\n"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(263);
    // The same queued answer serves both the fast and the universal add, so each report is
    // expected twice and both calls must return the same status.
    relay_.Answer(200, AnswerOf(c.answer));
    int32_t fast = 0;
    int32_t universal = 0;
    const Captured out = Capture([&] {
      fast = QvCSFastAddDocumentByName(connection.get(), tag_.c_str(), blob_.c_str(), 8);
      universal = Universal(connection.get(), {blob_.c_str()});
    });
    EXPECT_EQ(fast, c.status) << c.report;
    EXPECT_EQ(universal, c.status) << c.report;
    EXPECT_EQ(out.out, c.report + c.report);
  }
}

TEST_F(AddDocumentTest, TheUniversalEntryCarriesEveryFileScrambledOnItsOwn) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  const std::string second = dir_.Write("page2.pdf", "second");
  relay_.Answer(200, AnswerOf({2, 0, 2, 77}));
  const Captured out = Capture([&] {
    EXPECT_EQ(
        Universal(connection.get(), {blob_.c_str(), second.c_str()}, fts_.c_str(), "abc", 3, 5, 1),
        0);
  });
  EXPECT_EQ(out.out, "\nSuccessfully added BLOB Container:\nBLOBHandle:77\n");
  const std::vector<std::string> entries = Entries(3062);
  ASSERT_EQ(entries.size(), 1u);
  // Worked entry: source flags 2+4+8, number 3, count 5 and the 8-byte zero-padded source "abc".
  // Then come content flags 1+2+8, the key, BLOB count 2, type 8 and the sizes 15, 6, 9 and 11.
  // The data follows in that same order, each file scrambled alone.
  EXPECT_EQ(entries[0], Words({2 + 4 + 8, 3, 5, 8}) + std::string("abc\0\0\0\0\0", 8) +
                            Words({1 + 2 + 8, kEntryKey, 2, 8, 15, 6, 9, 11}) +
                            Scrambled("%PDF blob bytes") + Scrambled("second") +
                            Scrambled("full text") + Scrambled("Name:value\n"));
}

TEST_F(AddDocumentTest, LevelsDecideSourceNumbersAndTheHandleLine) {
  const struct {
    int32_t level;
    int32_t number;
    int32_t count;
    std::string words;  // up to contentFlags
    std::string out;
  } cases[] = {
      {274, 3, 5, Words({2 + 4, 3, 5, 4}) + std::string("ab\0\0", 4), "BLOBHandle:77\n"},
      {273, 3, 5, Words({2, 4}) + std::string("ab\0\0", 4), "BLOBHandle:77\n"},
      {274, 0, 5, Words({2, 4}) + std::string("ab\0\0", 4), "BLOBHandle:77\n"},
      {271, 3, 5, Words({1}), "BLOBHandle:77\n"},
      {263, 3, 5, Words({1}), ""},
  };
  // At level 274 a non-zero number adds flag 4 and the number and count words; a zero number drops
  // them. Level 273 sends flag 2 with the source, while 271 and below send only the flag word 1.
  // The handle line is printed at 271 but not at 263.
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(c.level);
    relay_.Answer(200, AnswerOf({2, 0, 2, 77}));
    const Captured out = Capture([&] {
      EXPECT_EQ(Universal(connection.get(), {blob_.c_str()}, nullptr, "ab", c.number, c.count), 0);
    });
    EXPECT_EQ(out.out, c.out) << c.level;
    const std::vector<std::string> entries = Entries(3062);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].substr(0, c.words.size()), c.words) << c.level;
    // After the source part, every level carries content flags 1+2, for one BLOB and the tag,
    // followed by the key.
    EXPECT_EQ(entries[0].substr(c.words.size(), 8), Words({1 + 2, kEntryKey})) << c.level;
  }
}

TEST_F(AddDocumentTest, UniversalFailuresBeforeTheSendAreFailedEntriesOfTheSource) {
  const std::string empty = dir_.Write("empty", "");
  const std::string big = dir_.Write("big", "");
  // The INT32_MAX-byte BLOB, plus the tag and the entry words, gives the reported 2147483698,
  // which is 51 bytes over the file's size.
  ASSERT_EQ(truncate(big.c_str(), INT32_MAX), 0);
  const std::vector<const char*> many(1001, blob_.c_str());
  const struct {
    std::vector<const char*> blobs;
    const char* tag;
    const char* fts;
    int32_t status;
    std::string reason;  // of the failed entry; none when empty
    std::string printed;
  } cases[] = {
      {many, tag_.c_str(), nullptr, -1, "Cannot add document as has too many BLOBs to store",
       "Cannot add document as has more than 1000 BLOBs to store\n"},
      {{empty.c_str()},
       tag_.c_str(),
       nullptr,
       -26,
       "0 Byte file or error getting file size of BLOB",
       "0 byte file or error getting file size of blob " + empty + "\n"},
      {{blob_.c_str()},
       empty.c_str(),
       nullptr,
       -26,
       "0 Byte file or error getting file size of tag file",
       "0 byte tag file, or unable to get its size for " + empty + " : "},
      {{blob_.c_str()},
       tag_.c_str(),
       empty.c_str(),
       -26,
       "0 Byte file or error getting file size of FTS file",
       "0 byte FTS file, or unable to get its size for " + empty + " : "},
      {{},
       nullptr,
       nullptr,
       -26,
       "Nothing to add to archive for this entry",
       "Nothing to add to the archive for entry\n"},
      {{big.c_str()},
       tag_.c_str(),
       nullptr,
       -26,
       "Entry too large to store",
       "Entry of 2147483698 bytes is too large to store: at most 2147483647 bytes fit\n"},
  };
  // Each failure is sent as one request of message 3078 whose fifth item is the NUL-ended reason,
  // worded differently from the line printed on standard error. Every case except the 1001-BLOB
  // one returns -26.
  for (const auto& c : cases) {
    std::unique_ptr<QvCSConnection> connection = Connected(272);
    relay_.Answer(200, AnswerOf({2, 0}));
    int32_t status = 0;
    const Captured out = Capture([&] {
      status = QvCSUniversalAddDocument(connection.get(), c.tag, c.blobs.data(),
                                        static_cast<int32_t>(c.blobs.size()), c.fts, 8, "scan7", 0,
                                        0, 0);
    });
    EXPECT_EQ(status, c.status) << c.printed;
    EXPECT_THAT(out.err, HasSubstr(c.printed));
    const std::vector<LoopbackRelay::Request> requests = Requests();
    ASSERT_EQ(requests.size(), 1u) << c.printed;  // the failed entry alone
    const std::vector<BodyItem> items = BodyItems(requests[0].body);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].bytes, HeaderBytes(3078, 6));
    EXPECT_EQ(items[4].bytes, c.reason + std::string(1, '\0'));
  }
  // Below level 272 the source is not sent, and so is no failed entry.
  std::unique_ptr<QvCSConnection> old = Connected(271);
  // The status stays -26 at level 271 even though nothing is sent.
  Capture([&] { EXPECT_EQ(Universal(old.get(), {empty.c_str()}, nullptr, "scan7"), -26); });
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AddDocumentTest, AMissingFTSFileIsDroppedAndAnEmptyBLOBListStillAddsTheTag) {
  std::unique_ptr<QvCSConnection> connection = Connected(274);
  relay_.Answer(200, AnswerOf({2, 0, 2, 0}));
  const Captured out = Capture(
      [&] { EXPECT_EQ(Universal(connection.get(), {}, dir_.File("absent.fts").c_str()), 0); });
  EXPECT_EQ(out.out, "BLOBHandle:0\n");
  const std::vector<std::string> entries = Entries(3062);
  ASSERT_EQ(entries.size(), 1u);
  // An FTS path that cannot be opened is dropped rather than failing. With no BLOBs the entry is
  // flag word 1, content flag 1 for the tag alone, the key, size 11 and the scrambled tag; the
  // answered handle 0 is still printed.
  EXPECT_EQ(entries[0], Words({1, 1, kEntryKey, 11}) + Scrambled("Name:value\n"));
}

TEST_F(AddDocumentTest, AddByNameUploadsThenAddsTheDocumentOfTheHandle) {
  std::unique_ptr<QvCSConnection> connection = Connected(259);
  int calls = 0;
  // The first answer completes the upload with handle 321. The second answers the document add,
  // whose third item is that handle as NUL-ended text.
  relay_.Script([&calls](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        ++calls == 1 ? AnswerOf({2, 0, 0, 0, 2, 0, 2, 321}) : AnswerOf({2, 0, 0, 0, 2, 0}),
        "application/json");
  });
  const Captured out = Capture([&] {
    EXPECT_EQ(QvCSAddDocumentByName(connection.get(), tag_.c_str(), blob_.c_str(), 8), 0);
  });
  EXPECT_EQ(out.out, "");
  std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(BodyItems(requests[0].body)[1].bytes, HeaderBytes(4000, 5));
  EXPECT_EQ(BodyItems(requests[1].body)[2].bytes, std::string("321", 4));
}

TEST_F(AddDocumentTest, AddByNameInHandleMode) {
  handleMode = 1;
  // With a tag file the BLOB file name is a handle: only the document goes.
  std::unique_ptr<QvCSConnection> connection = Connected(259);
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0}));
  EXPECT_EQ(QvCSAddDocumentByName(connection.get(), tag_.c_str(), "123", 8), 0);
  std::vector<LoopbackRelay::Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(BodyItems(requests[0].body)[1].bytes, HeaderBytes(3006, 4));
  EXPECT_EQ(BodyItems(requests[0].body)[2].bytes, std::string("123", 4));

  // Text that is no handle stores nothing: never a document for BLOB 0.
  connection = Connected(259);
  // Each text is refused before a request is built: letters, zero, trailing characters, a value
  // past 32 bits and either sign.
  for (const char* text : {"abc", "0", "12x", "4294967296", "-1", "+5"}) {
    const Captured refused = Capture(
        [&] { EXPECT_EQ(QvCSAddDocumentByName(connection.get(), tag_.c_str(), text, 8), -1); });
    EXPECT_EQ(refused.out, std::string("test: BLOB handle ") + text +
                               " is not a whole number from 1 to 4294967295\n");
  }
  EXPECT_TRUE(Requests().empty());
  uint32_t handle = 0;
  // 4294967295 is the top of the accepted range.
  EXPECT_TRUE(ParseBLOBHandle("4294967295", &handle));
  EXPECT_EQ(handle, 4294967295u);

  // Without one the BLOB is stored alone and its handle printed.
  connection = Connected(259);
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0, 2, 99}));
  const Captured out =
      Capture([&] { EXPECT_EQ(QvCSAddDocumentByName(connection.get(), "", blob_.c_str(), 8), 0); });
  EXPECT_EQ(out.out, "BLOBHandle:99\n");
  requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(BodyItems(requests[0].body)[1].bytes, HeaderBytes(4000, 5));

  // Without a BLOB file the document goes for handle 0.
  handleMode = 0;
  connection = Connected(259);
  relay_.Answer(200, AnswerOf({2, 0, 0, 0, 2, 0}));
  // With handleMode 0 and no BLOB file, the document goes with the handle text "0". An empty tag
  // name with a BLOB then returns -1.
  EXPECT_EQ(QvCSAddDocumentByName(connection.get(), tag_.c_str(), nullptr, 8), 0);
  EXPECT_EQ(BodyItems(Requests()[0].body)[2].bytes, std::string("0", 2));
  EXPECT_EQ(QvCSAddDocumentByName(connection.get(), "", blob_.c_str(), 8), -1);
}

}  // namespace
