/*
 * Checks the archive store directly, with no server: sessions and failed entries survive reopening
 * the file, keys are distinct and nonzero, failed opens say why, runs larger than a part are split
 * and exported whole, idle sessions expire, and the files get owner-only modes. Each test works in
 * its own TempDir and reads results back through FindSession, ExportBLOB, Pages and the text
 * written by Dump, which Dumped collects into a string.
 */
#include "archive_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

std::string Dumped(ArchiveStore& store) {
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream grows a heap buffer as Dump writes; text and size become final only after
  // fclose, which is why the string is built after it and the buffer is released with free.
  std::FILE* out = open_memstream(&text, &size);
  store.Dump(out);
  std::fclose(out);
  std::string dump(text, size);
  std::free(text);
  return dump;
}

TEST(ArchiveStore, SessionsAndFailedEntriesOutliveTheProcessThatStoredThem) {
  TempDir dir;
  const std::string path = dir.File("store.db");
  std::string error;
  uint32_t key = 0;
  {
    // This first store is destroyed at the end of the block, so the reopen below can only see what
    // reached the file.
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(path, &error);
    ASSERT_TRUE(store) << error;
    key = store->OpenSession("alice", "password");
    ASSERT_NE(key, 0u);
    ASSERT_TRUE(store->AddFailedEntry(SessionRecord{key, "alice", "password"}, "scan7", "why"));
  }
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  const std::optional<SessionRecord> session = store->FindSession(key);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->userName, "alice");
  EXPECT_EQ(session->logon, "password");
  const std::string dump = Dumped(*store);
  EXPECT_THAT(dump, testing::HasSubstr(" user=alice logon=password opened="));
  EXPECT_THAT(dump, testing::HasSubstr(" user=alice source=scan7 reason=why logged="));

  // EndSession reports whether it removed a session, so the same key gives true once and then
  // false.
  EXPECT_TRUE(store->EndSession(key));
  EXPECT_FALSE(store->EndSession(key));
  EXPECT_FALSE(store->FindSession(key));
  EXPECT_FALSE(store->FindSession(0));
}

TEST(ArchiveStore, SessionKeysAreDistinctAndNeverZero) {
  TempDir dir;
  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir.File("store.db"), &error);
  ASSERT_TRUE(store);
  std::set<uint32_t> keys;
  // The set drops duplicates, so a size of 200 shows that all 200 keys differ, and the count below
  // shows that none of them is 0.
  for (int i = 0; i < 200; ++i) keys.insert(store->OpenSession("u", "sid"));
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_EQ(keys.count(0), 0u);
}

TEST(ArchiveStore, AStoreThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  std::string error;
  // Open returns null and fills error. The two failures differ by prefix: a path in a missing
  // directory fails at open, while a file of 4096 'x' bytes opens but fails when the schema is
  // created.
  EXPECT_FALSE(ArchiveStore::Open(dir.File("no/such/dir/store.db"), &error));
  EXPECT_THAT(error, testing::StartsWith("cannot open the store "));
  const std::string notSqlite = dir.Write("text.db", std::string(4096, 'x'));
  EXPECT_FALSE(ArchiveStore::Open(notSqlite, &error));
  EXPECT_THAT(error, testing::StartsWith("cannot create the schema in "));
}

// Gives the bytes of a run from a pattern, in whatever pieces it is asked
// for, and counts what it gave.
class PatternSource : public ByteSource {
 public:
  // Each call continues the pattern from where the last one stopped, so a reader taking any piece
  // sizes gets exactly PatternByte(0), PatternByte(1) and on.
  bool Next(uint8_t* out, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) out[i] = PatternByte(given_++);
    return true;
  }
  static uint8_t PatternByte(int64_t at) {
    // The at / 251 term keeps the bytes from repeating every 256 positions; for example, at 251
    // gives (1757 + 1) & 0xFF = 222 rather than the 221 that at * 7 alone would give, so a
    // misplaced part boundary shows up in the compare.
    return static_cast<uint8_t>((at * 7 + at / 251) & 0xFF);
  }

 private:
  int64_t given_ = 0;
};

TEST(ArchiveStore, BLOBsLargerThanAPartAreStoredInPartsAndExportedWhole) {
  TempDir dir;
  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir.File("store.db"), &error);
  ASSERT_TRUE(store) << error;
  const SessionRecord session{store->OpenSession("alice", "password"), "alice", "password"};
  // From a source (as a spooled upload), and from memory, each a few parts
  // and a short last one; and a run of exactly one part.
  const int64_t size = 2 * kBLOBPartBytes + 12345;
  PatternSource source;
  // The streamed run has a null data pointer and a source, while the held runs point at memory and
  // have no source; all of them must export to the same bytes.
  const uint32_t streamed = store->AddBLOB(session, 8, ByteRun{nullptr, size, &source});
  std::vector<uint8_t> memory(static_cast<std::size_t>(size));
  for (int64_t i = 0; i < size; ++i) memory[i] = PatternSource::PatternByte(i);
  const uint32_t held = store->AddBLOB(session, 8, ByteRun{memory.data(), size});
  const uint32_t exact = store->AddBLOB(session, 8, ByteRun{memory.data(), kBLOBPartBytes});
  ASSERT_NE(streamed, 0u);
  const std::string expected(memory.begin(), memory.end());
  for (const auto& [handle, bytes] : {std::pair{streamed, expected}, std::pair{held, expected},
                                      std::pair{exact, expected.substr(0, kBLOBPartBytes)}}) {
    const std::string file = dir.File("export" + std::to_string(handle));
    ASSERT_TRUE(store->ExportBLOB(handle, file, &error)) << error;
    EXPECT_TRUE(ReadWholeFile(file) == bytes) << handle;
  }
  // Handle 1 is the streamed BLOB, the first one added to this store.
  EXPECT_THAT(Dumped(*store), testing::HasSubstr("blob 1 type=8 size=2109497 "));
}

TEST(ArchiveStore, SessionsExpireWhenIdleAndEndedSessionsStoreNothing) {
  TempDir dir;
  std::string error;
  int64_t now = 1000000;
  StoreOptions options;
  options.sessionIdle = std::chrono::seconds(3600);
  // The clock lambda holds now by reference, so advancing now ages sessions without any waiting;
  // the store must not outlive this local.
  options.clock = [&] { return now; };
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir.File("store.db"), &error, options);
  ASSERT_TRUE(store) << error;
  const uint32_t used = store->OpenSession("alice", "password");
  const uint32_t idle = store->OpenSession("bob", "sid");
  // Each use counts: a session used within every hour lives on.
  for (int hour = 0; hour < 3; ++hour) {
    now += 3000;
    EXPECT_TRUE(store->FindSession(used));
  }
  EXPECT_FALSE(store->FindSession(idle));
  EXPECT_FALSE(store->EndSession(idle));  // removed when it was found expired

  // A session logged off while its upload was under way stores nothing.
  const SessionRecord session = *store->FindSession(used);
  ASSERT_TRUE(store->EndSession(used));
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(store->AddBLOB(session, 8, ByteRun{bytes, 3}), 0u);
  EXPECT_FALSE(store->AddDocument(session, 8, {ByteRun{bytes, 3}}, DocumentRecord{}));
  EXPECT_FALSE(store->AddFailedEntry(session, "s", "r"));
  EXPECT_THAT(Dumped(*store), testing::Not(testing::HasSubstr("blob 1")));
}

TEST(ArchiveStore, TheStoreAndItsLogAreForTheirOwnerOnly) {
  TempDir dir;
  std::string error;
  // Under umask 022 a new file would get mode 0644, so the 0600 that is expected must come from
  // the store itself; the umask is restored right after Open.
  const mode_t saved = umask(022);
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir.File("store.db"), &error);
  umask(saved);
  ASSERT_TRUE(store) << error;
  store->OpenSession("alice", "password");
  // Both the store file and its -wal file are checked after a session has been written.
  for (const char* name : {"store.db", "store.db-wal"}) {
    struct stat info {};
    ASSERT_EQ(stat(dir.File(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
}

}  // namespace

}  // namespace qvcs::archive_server
