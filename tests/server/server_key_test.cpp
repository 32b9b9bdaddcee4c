/*
 * Tests NextServerKey's counter file. Keys go up by one from the stored counter, which is written
 * back as four little-endian bytes by way of a ".new" file, and setting the file name again reads
 * the counter anew. When the counter cannot be read or written, the key is 0 and the file stays as
 * it was.
 */
#include "server/server_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

class ServerKeyTest : public ::testing::Test {
 protected:
  void TearDown() override { SetServerKeyFileName(std::nullopt); }
  TempDir dir_;
};

TEST_F(ServerKeyTest, KeysCountUpFromAFreshFileAndGoOnAfterARestart) {
  const std::string file = dir_.File("keys");
  SetServerKeyFileName(file);
  EXPECT_EQ(NextServerKey(), 1u);
  EXPECT_EQ(NextServerKey(), 2u);
  // After two keys, the file holds the last key handed out.
  EXPECT_EQ(ReadWholeFile(file), std::string("\x02\x00\x00\x00", 4));
  SetServerKeyFileName(file);  // as a restart: the counter is read again
  EXPECT_EQ(NextServerKey(), 3u);
  // The server's own file, whatever the process's umask.
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ServerKeyTest, ZeroIsNeverHandedOut) {
  // A counter at the largest 32-bit value wraps past 0 to 1.
  const std::string file = dir_.Write("keys", std::string("\xff\xff\xff\xff", 4));
  SetServerKeyFileName(file);
  EXPECT_EQ(NextServerKey(), 1u);
}

TEST_F(ServerKeyTest, NoFileNameOrAShortFileGivesKey0) {
  EXPECT_EQ(NextServerKey(), 0u);
  // A two-byte file is too short for a counter, and it fails on every call, not only the first.
  SetServerKeyFileName(dir_.Write("keys", "\x05\x00"));
  EXPECT_EQ(NextServerKey(), 0u);
  EXPECT_EQ(NextServerKey(), 0u);
  SetServerKeyFileName(dir_.File("no/such/dir/keys"));
  EXPECT_EQ(NextServerKey(), 0u);
}

TEST_F(ServerKeyTest, AKeyThatCannotBeWrittenLeavesTheFileWhole) {
  const std::string file = dir_.File("keys");
  SetServerKeyFileName(file);
  EXPECT_EQ(NextServerKey(), 1u);
  // The new file cannot be made: no key, and the counter file is untouched.
  std::filesystem::create_directory(file + ".new");
  EXPECT_EQ(NextServerKey(), 0u);
  EXPECT_EQ(ReadWholeFile(file), std::string("\x01\x00\x00\x00", 4));
  std::filesystem::remove(file + ".new");
  EXPECT_EQ(NextServerKey(), 2u);
  EXPECT_EQ(ReadWholeFile(file), std::string("\x02\x00\x00\x00", 4));
}

}  // namespace
