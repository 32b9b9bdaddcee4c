// Uploads, containers and adds as the archive server answers and stores
// them.
#include "document_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/entry_layout.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"

namespace qvcs::archive_server {

namespace {

using testing::HasSubstr;

// The string is taken by value and scrambled in place with key, so the caller's copy is left as it
// was.
std::string Scrambled(std::string bytes, uint32_t key) {
  QvCSScramble(bytes.data(), bytes.size(), key);
  return bytes;
}

// A BLOB upload (4000) of `bytes` under `ekey`.
std::string Upload(uint32_t key, const std::string& bytes, uint32_t ekey, int64_t size) {
  // The length 5 is the name plus one, the same as Text(name) going with name.size() + 1
  // elsewhere. After the name come 0, the scramble key, 8 and the declared size; the size is
  // passed apart from the bytes so that a test can declare a size other than what it sends.
  return Request(key, kAddBLOBMessage, 5,
                 Text("BLOB") + Int(0) + Int(ekey) + Int(8) + Int(size) + Scrambled(bytes, ekey));
}

class DocumentServiceTest : public ArchiveServiceTest {
 protected:
  // Each helper reopens the store file by itself and exports to a fixed file name, so each call
  // overwrites the output of the call before it.
  std::string Exported(uint32_t handle) {
    std::string error;
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir_.File("store.db"), &error);
    const std::string file = dir_.File("export");
    EXPECT_TRUE(store->ExportBLOB(handle, file, &error)) << error;
    return ReadWholeFile(file);
  }
  std::string ExportedTag(int64_t document) {
    std::string error;
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir_.File("store.db"), &error);
    const std::string file = dir_.File("export.tag");
    EXPECT_TRUE(store->ExportTag(document, file, &error)) << error;
    return ReadWholeFile(file);
  }
};

TEST_F(DocumentServiceTest, AnUploadIsStoredUnscrambledAndADocumentJoinsItsHandle) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  const std::string bytes(100000, 'b');
  caller.Send(Upload(key, bytes, 1234567, static_cast<int64_t>(bytes.size())));
  // The last word, 1, is the handle of the first BLOB in a fresh store; the export then shows that
  // the stored bytes match the 100000 bytes as they were before scrambling with 1234567.
  EXPECT_EQ(caller.Read(32), Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0) + Int(2) + Int(1));
  EXPECT_EQ(Exported(1), bytes);

  const std::string tag = "Name:value\n";
  // The document names its BLOB by the text "1" and carries an 11-byte tag scrambled with 99; the
  // exported tag must be the unscrambled text.
  caller.Send(Request(key, kAddDocumentForBLOBMessage, 2,
                      Text("1") + Int(0) + Int(99) + Int(11) + Scrambled(tag, 99)));
  EXPECT_EQ(caller.Read(24), Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0));
  EXPECT_EQ(ExportedTag(1), tag);
  // A handle the store does not hold, or that is not a number, is refused.
  for (const std::string name : {"7", "1x"}) {
    caller.Send(Request(key, kAddDocumentForBLOBMessage, static_cast<int64_t>(name.size() + 1),
                        Text(name) + Int(0) + Int(0) + Int(1) + "x"));
    EXPECT_EQ(caller.Read(24), Int(2) + Int(0) + Int(0) + Int(0) + Int(4) + Int(0)) << name;
  }
  // An empty upload is a BLOB of no bytes.
  caller.Send(Upload(key, "", 5, 0));
  // The empty upload is the second BLOB, so the last two words of its reply are 2 and its handle,
  // 2.
  EXPECT_EQ(caller.Read(32).substr(24), Int(2) + Int(2));
}

TEST_F(DocumentServiceTest, LockAndRefuseSwitches) {
  Start([](ServerConfig& c) { c.switches.lock = true; });
  uint32_t key = LogOn();
  {
    Caller caller(port_);
    caller.Send(Upload(key, "abc", 1, 3));
    // While locked, an upload gets only four words back, with 5 in the third.
    EXPECT_EQ(caller.Read(32), Int(2) + Int(0) + Int(5) + Int(0));
  }
  // The first server is stopped and joined before Start runs a second one with refuseStore set to
  // 3.
  server_->Stop();
  thread_.join();
  Start([](ServerConfig& c) { c.switches.refuseStore = 3; });
  key = LogOn();
  Caller caller(port_);
  caller.Send(Upload(key, "abc", 1, 3));
  // With refuseStore at 3, the last two words of the upload reply are 4 and 3, and the fast add
  // below gets the same pair.
  EXPECT_EQ(caller.Read(32), Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0) + Int(4) + Int(3));
  std::string entry(kFastAddHeaderSize, '\0');
  // The header arguments are type 8, a BLOB of 1 byte and a tag of 1 byte, so "bt" supplies the
  // BLOB b and then the tag t.
  WriteFastAddHeader(reinterpret_cast<uint8_t*>(entry.data()), 8, 1, 1);
  caller.Send(Request(key, kFastAddMessage, 1, entry + "bt"));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(4) + Int(3));
}

TEST_F(DocumentServiceTest, FastAndUniversalAddsStoreWhatTheEntriesCarry) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  std::string fast(kFastAddHeaderSize, '\0');
  // The sizes 4 and 6 match the "blob" and the tag that follow; an entry's bytes are scrambled
  // with kEntryKey, not with a key carried in the request.
  WriteFastAddHeader(reinterpret_cast<uint8_t*>(fast.data()), 8, 4, 6);
  caller.Send(Request(key, kFastAddMessage, 1,
                      fast + Scrambled("blob", kEntryKey) + Scrambled("A:b\r\n\n", kEntryKey)));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(1));
  EXPECT_EQ(Exported(1), "blob");
  EXPECT_EQ(ExportedTag(1), "A:b\r\n\n");

  // The words describe two BLOBs of 3 and 2 bytes, then 4 bytes of full text and a 3-byte tag, and
  // the bytes are appended in that order. The fast add has already taken handle 1, so the BLOBs
  // become 2 and 3 and the container becomes 4.
  UniversalAddLayout layout;
  layout.source = "scan7";
  layout.docNumbers = true;
  layout.docNumber = 2;
  layout.docCount = 9;
  layout.dFlag = true;
  layout.blobType = 2;
  layout.blobSizes = {3, 2};
  layout.hasFTS = true;
  layout.ftsSize = 4;
  layout.hasTag = true;
  layout.tagSize = 3;
  std::string entry(static_cast<std::size_t>(UniversalAddWordsSize(layout)), '\0');
  WriteUniversalAddWords(reinterpret_cast<uint8_t*>(entry.data()), layout);
  entry += Scrambled("one", kEntryKey) + Scrambled("tw", kEntryKey) + Scrambled("text", kEntryKey) +
           Scrambled("T:v", kEntryKey);
  caller.Send(Request(key, kUniversalAddMessage, 1, entry));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(4));  // the container
  EXPECT_EQ(Exported(2), "one");
  EXPECT_EQ(Exported(3), "tw");
  EXPECT_EQ(ExportedTag(2), "T:v");
  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir_.File("store.db"), &error);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  store->Dump(out);
  std::fclose(out);
  const std::string dump(text, size);
  std::free(text);
  // 0x80000002 is the blob type 2 with the high bit set, because this add has two members.
  EXPECT_THAT(dump, HasSubstr("  container 4 type=0x80000002 members=2,3 user=alice"));
  EXPECT_THAT(dump, HasSubstr("  blob 2 type=2 size=3 bytes=\"one\" user=alice"));
  EXPECT_THAT(dump, HasSubstr("  document #2 blob=4 request=3062 tag=3 \"T:v\" fts=4 "
                              "source=scan7 number=2 count=9 flags=0xe user=alice"));
}

// A universal add of a list type (DL, FL, JL with the container bit): the
// first BLOB is the index file, the others its pages; a container's pages
// are exported one file each, in order.
TEST_F(DocumentServiceTest, TheListFormStoresTheIndexFileAndThePagesByTheirTypes) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  // Builds one universal add whose BLOB sizes are taken from the strings, sends it, and returns
  // the 16-byte reply, whose last word is the resulting handle.
  const auto add = [&](uint32_t type, const std::vector<std::string>& blobs) {
    UniversalAddLayout layout;
    layout.blobType = type;
    std::string bytes;
    for (const std::string& blob : blobs) {
      layout.blobSizes.push_back(static_cast<int64_t>(blob.size()));
      bytes += Scrambled(blob, kEntryKey);
    }
    std::string entry(static_cast<std::size_t>(UniversalAddWordsSize(layout)), '\0');
    WriteUniversalAddWords(reinterpret_cast<uint8_t*>(entry.data()), layout);
    caller.Send(Request(key, kUniversalAddMessage, 1, entry + bytes));
    return caller.Read(16);
  };
  // The handles add up as follows: the first add stores BLOBs 1 to 3 and container 4, the
  // single-BLOB add stores only BLOB 5, and the third add stores 6 and 7 and container 8.
  EXPECT_EQ(add(0x80000100, {"\"fltemp\"\r\n", "page1", "page2"}),
            Int(2) + Int(0) + Int(2) + Int(4));
  EXPECT_EQ(add(0x800000FF, {"index only"}), Int(2) + Int(0) + Int(2) + Int(5));
  EXPECT_EQ(add(0x80000008, {"a", "b"}), Int(2) + Int(0) + Int(2) + Int(8));

  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir_.File("store.db"), &error);
  const auto types = [&](uint32_t container) {
    std::vector<uint32_t> found;
    for (const PageRecord& page : store->Pages(container)) found.push_back(page.type);
    return found;
  };
  // The index file takes 256, the low bits of 0x80000100, and its pages take 4; both members of
  // 0x80000008 keep 8, and the lone BLOB keeps 255 from 0x800000FF.
  EXPECT_EQ(types(4), (std::vector<uint32_t>{256, 4, 4}));
  EXPECT_EQ(types(8), (std::vector<uint32_t>{8, 8}));
  EXPECT_EQ(types(5), std::vector<uint32_t>{});  // one BLOB: no container
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  store->Dump(out);
  std::fclose(out);
  const std::string dump(text, size);
  std::free(text);
  EXPECT_THAT(dump, HasSubstr("  blob 5 type=255 size=10 "));
  EXPECT_THAT(dump, HasSubstr("    page 1: blob 1 type=256 size=10\n"
                              "    page 2: blob 2 type=4 size=5\n"
                              "    page 3: blob 3 type=4 size=5\n"));
  const std::string file = dir_.File("pages");
  // Exporting a container writes one file per page, with the suffixes .1, .2 and on, and nothing
  // under the bare name.
  ASSERT_TRUE(store->ExportBLOB(4, file, &error)) << error;
  EXPECT_EQ(ReadWholeFile(file + ".1"), "\"fltemp\"\r\n");
  EXPECT_EQ(ReadWholeFile(file + ".2"), "page1");
  EXPECT_EQ(ReadWholeFile(file + ".3"), "page2");
  EXPECT_FALSE(std::filesystem::exists(file + ".4"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(DocumentServiceTest, ContainersNeedStoredMembers) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  caller.Send(Upload(key, "a", 1, 1));
  caller.Read(32);
  caller.Send(Upload(key, "b", 1, 1));
  caller.Read(32);
  // The length field is the member count, and the body is the type word followed by the handles.
  // Members 1 and 2 are stored, so the container becomes 3; a missing member 9, or no members at
  // all, gets 4 and 0.
  caller.Send(Request(key, kCreateContainerMessage, 2, Int(0x80000008) + Int(1) + Int(2)));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(3));
  caller.Send(Request(key, kCreateContainerMessage, 2, Int(0x80000008) + Int(1) + Int(9)));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(4) + Int(0));
  caller.Send(Request(key, kCreateContainerMessage, 0, Int(0x80000008)));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(4) + Int(0));
}

TEST_F(DocumentServiceTest, LengthsBeyondTheLimitsAndOldLevelsAreRefusedBeforeAnyRead) {
  Start([](ServerConfig& c) {
    c.maxUpload = 1000;
    c.level = 259;
  });
  const uint32_t key = LogOn();
  std::string fast(kFastAddHeaderSize, '\0');
  WriteFastAddHeader(reinterpret_cast<uint8_t*>(fast.data()), 8, 1, 1);
  UniversalAddLayout layout;
  layout.blobSizes = {1};
  std::string universal(static_cast<std::size_t>(UniversalAddWordsSize(layout)), '\0');
  WriteUniversalAddWords(reinterpret_cast<uint8_t*>(universal.data()), layout);
  const std::vector<std::string> requests = {
      Upload(key, "", 1, 1001),
      Upload(key, "", 1, -1),
      Request(key, kCreateContainerMessage, kMaxContainerMembers + 1, Int(8)),
      Request(key, kCreateContainerMessage, -1, Int(8)),
      Request(key, kFastAddMessage, 1, fast + "bt"),           // level 260 and above
      Request(key, kUniversalAddMessage, 1, universal + "b"),  // level 261 and above
      Request(key, kLookupMessage, 0, Int(36451) + Int(1001)),
      Request(key, kLookupMessage, 0, Int(36451) + Int(0)),
  };
  for (const std::string& request : requests) {
    Caller caller(port_);
    caller.Send(request);
    EXPECT_EQ(caller.Read(8), Int(3) + Int(0));
    EXPECT_TRUE(caller.Closed());
  }
}

TEST_F(DocumentServiceTest, MalformedEntriesAreRefused) {
  Start();
  const uint32_t key = LogOn();
  std::string badHeader(kFastAddHeaderSize, '\0');
  WriteFastAddHeader(reinterpret_cast<uint8_t*>(badHeader.data()), 8, 1, 1);
  // Only the first byte of an otherwise valid header is changed, to 24, so that this check is the
  // only one the entry fails.
  badHeader[0] = 24;
  const std::vector<std::string> entries = {
      Request(key, kFastAddMessage, 1, badHeader + "bt"),
      Request(key, kUniversalAddMessage, 1, Int(3)),                      // format 3
      Request(key, kUniversalAddMessage, 1, Int(2) + Int(6) + "abcdef"),  // S not 4n
      Request(key, kUniversalAddMessage, 1, Int(1) + Int(16) + Int(37)),  // flag 16
      Request(key, kUniversalAddMessage, 1, Int(1) + Int(2) + Int(37) + Int(1001)),
  };
  // A refused entry gets the same 8-byte refusal reply as an out-of-range length.
  for (const std::string& request : entries) {
    Caller caller(port_);
    caller.Send(request);
    EXPECT_EQ(caller.Read(8), Int(3) + Int(0));
  }
}

}  // namespace

}  // namespace qvcs::archive_server
