#include "archive_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

std::string Dumped(ArchiveStore& store) {
  char* text = nullptr;
  std::size_t size = 0;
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
  for (int i = 0; i < 200; ++i) keys.insert(store->OpenSession("u", "sid"));
  EXPECT_EQ(keys.size(), 200u);
  EXPECT_EQ(keys.count(0), 0u);
}

TEST(ArchiveStore, AStoreThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(ArchiveStore::Open(dir.File("no/such/dir/store.db"), &error));
  EXPECT_THAT(error, testing::StartsWith("cannot open the store "));
  const std::string notSqlite = dir.Write("text.db", std::string(4096, 'x'));
  EXPECT_FALSE(ArchiveStore::Open(notSqlite, &error));
  EXPECT_THAT(error, testing::StartsWith("cannot create the schema in "));
}

}  // namespace

}  // namespace qvcs::archive_server
