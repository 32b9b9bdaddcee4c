/*
 * Covers GetTempPathA and GetTempFileNameA, and TemporaryFile, which owns a created file and
 * deletes it. The fixture saves TMPDIR before each test and afterwards restores or unsets it,
 * because the tests change it. Directory results end in a slash and fail with ENAMETOOLONG when
 * they would not fit. Created files are new, empty, mode 0600 and open for writing, named with the
 * given prefix inside the given directory.
 */
#include "platform/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace {

// Each test sets TMPDIR as it needs; the process's own value comes back.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
  }
  void TearDown() override {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  static std::string TempPath() {
    // The extra byte makes room for the terminator. A zero return means failure, which is reported
    // as "(none)".
    char buffer[kTempPathMaxChars + 1];
    return GetTempPathA(sizeof buffer, buffer) != 0 ? buffer : "(none)";
  }

  std::optional<std::string> previous_;
  TempDir dir_;
};

TEST_F(TempFileTest, TheTemporaryDirectoryIsTMPDIROrTmpWithASlash) {
  unsetenv("TMPDIR");
  EXPECT_EQ(TempPath(), "/tmp/");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempPath(), "/tmp/");
  setenv("TMPDIR", "/var/spool/x", 1);
  EXPECT_EQ(TempPath(), "/var/spool/x/");
  setenv("TMPDIR", "/var/spool/x/", 1);
  EXPECT_EQ(TempPath(), "/var/spool/x/");

  // 1022 characters and the slash fit; one more does not, nor does a
  // buffer without room for the terminator.
  const std::string longest = "/" + std::string(1021, 'd');
  setenv("TMPDIR", longest.c_str(), 1);
  EXPECT_EQ(TempPath(), longest + "/");
  char small[1023];
  EXPECT_EQ(GetTempPathA(sizeof small, small), 0u);
  EXPECT_EQ(errno, ENAMETOOLONG);
  setenv("TMPDIR", (longest + "d").c_str(), 1);
  // Here the path is 1022 characters plus 'd' plus the slash, 1024 in all: one more than fits. So
  // even the full-size buffer fails.
  EXPECT_EQ(TempPath(), "(none)");
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(TempFileTest, FilesAreNewEmptyPrivateAndRemovedWithTheirOwner) {
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    std::string name;
    qvcs::UniqueFd fd = GetTempFileNameA(dir_.path().c_str(), "QVA", &name);
    // A UniqueFd that holds no descriptor tests false.
    ASSERT_TRUE(fd);
    EXPECT_EQ(std::filesystem::path(name).parent_path(), dir_.path());
    EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("QVA", 0), 0u) << name;
    struct stat status {};
    ASSERT_EQ(fstat(fd.get(), &status), 0);
    // Only the permission bits are compared. 0600 gives read and write to the owner alone.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(write(fd.get(), "x", 1), 1);  // open for writing
    names.insert(name);
    qvcs::TemporaryFile owner(name, std::move(fd));
    // The move hands over the duty to delete. The file still exists here, and the empty directory
    // after the loop shows it was removed when the owner went out of scope.
    qvcs::TemporaryFile moved(std::move(owner));
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  // Three distinct names show that each call picked a new name.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // An owner given another file removes the one it had.
  std::string first;
  std::string second;
  qvcs::UniqueFd fd = GetTempFileNameA(dir_.path().c_str(), "QVA", &first);
  qvcs::TemporaryFile owner(first, std::move(fd));
  fd = GetTempFileNameA(dir_.path().c_str(), "QVA", &second);
  // Move-assigning a new owner deletes the first file before the second is taken over.
  owner = qvcs::TemporaryFile(second, std::move(fd));
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));

  std::string name = "unchanged";
  // In a directory that does not exist, no file is made, errno is ENOENT, and the output name
  // keeps its old value.
  EXPECT_FALSE(GetTempFileNameA(dir_.File("absent").c_str(), "QVA", &name));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(name, "unchanged");
  // Deleting a file that is not there reports failure.
  EXPECT_FALSE(DeleteFileA(dir_.File("absent").c_str()));
}

}  // namespace
