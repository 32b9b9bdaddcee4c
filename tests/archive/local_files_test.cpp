/*
 * Checks FileSizeOf, FileMayExist and ReadFileIntoBuffer against files made in a temporary
 * directory. Missing, empty-named, null and non-regular paths give -1 or false. ReadFileIntoBuffer
 * returns the file's size without reading any bytes when the buffer is too small. TearDown resets
 * process settings after each test.
 */
#include "archive/local_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/logging/settings.h"
#include "support/capture.h"
#include "support/temp_dir.h"

namespace {

class LocalFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetProcessSettings(); }
  TempDir dir_;
};

TEST_F(LocalFilesTest, SizesComeFromRegularFilesOnly) {
  EXPECT_EQ(FileSizeOf(dir_.Write("five", "12345").c_str()), 5);
  EXPECT_EQ(FileSizeOf(dir_.Write("empty", "").c_str()), 0);
  EXPECT_EQ(FileSizeOf(dir_.File("absent").c_str()), -1);
  // A directory exists, but it is not a regular file, so it has no size here.
  EXPECT_EQ(FileSizeOf(dir_.path().c_str()), -1);
  EXPECT_EQ(FileSizeOf(""), -1);
  EXPECT_EQ(FileSizeOf(nullptr), -1);
  // A size beyond 32 bits is told as it is (a sparse file costs no disk).
  const std::string big = dir_.Write("big", "");
  // 5 << 30 is 5368709120 bytes, beyond both the signed and the unsigned 32-bit range, so a size
  // kept in 32 bits would come out wrong.
  ASSERT_EQ(truncate(big.c_str(), int64_t{5} << 30), 0);
  EXPECT_EQ(FileSizeOf(big.c_str()), int64_t{5} << 30);
}

TEST_F(LocalFilesTest, OnlyAFileThatCertainlyDoesNotExistIsAbsent) {
  EXPECT_TRUE(FileMayExist(dir_.Write("here", "x").c_str()));
  EXPECT_FALSE(FileMayExist(dir_.File("absent").c_str()));
  // A path below a regular file cannot exist, so FileMayExist reports it as absent.
  EXPECT_FALSE(FileMayExist((dir_.File("here") + "/below").c_str()));
  EXPECT_FALSE(FileMayExist(""));
}

TEST_F(LocalFilesTest, ReadFileIntoBufferReadsWholeOrTellsTheSize) {
  const std::string path = dir_.Write("data", "abcdef");
  uint8_t buffer[8] = {};
  EXPECT_EQ(ReadFileIntoBuffer(path.c_str(), buffer, 8), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "abcdef");
  uint8_t small[4] = {'x', 'x', 'x', 'x'};
  // Six bytes do not fit in four, so the buffer keeps its 'x' bytes and the returned 6 tells the
  // caller how much room it needs.
  EXPECT_EQ(ReadFileIntoBuffer(path.c_str(), small, 4), 6);  // not read: too little room
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), "xxxx");
  EXPECT_EQ(ReadFileIntoBuffer("", buffer, 8), -1);
  EXPECT_EQ(ReadFileIntoBuffer(path.c_str(), nullptr, 8), -1);
  int64_t result = 0;
  const Captured absent =
      Capture([&] { result = ReadFileIntoBuffer(dir_.File("absent").c_str(), buffer, 8); });
  EXPECT_EQ(result, -1);
  // The message goes to standard error and ends with the error number of the failed open.
  EXPECT_EQ(absent.err, "Unable to open file " + dir_.File("absent") + " : 2\n");
}

}  // namespace
