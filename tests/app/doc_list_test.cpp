// The list reader and the FL file of a fax list, without a server: the
// lists themselves are stored end to end in tests/e2e/document_lists_test.cpp.
#include "app/doc_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/capture.h"

namespace {

using testing::HasSubstr;

// Every line ReadListLine gives for `text` with `capacity`, up to the end.
std::vector<std::string> Lines(const std::string& text, std::size_t capacity) {
  std::vector<std::string> lines;
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  std::vector<char> buffer(capacity + 1, 'X');
  for (;;) {
    const char* line = ReadListLine(file, buffer.data(), capacity);
    if (line[0] == '\0' && std::feof(file)) break;
    lines.emplace_back(line);
  }
  std::fclose(file);
  return lines;
}

TEST(ReadListLine, LinesEndAtLineFeedsLoseEveryCarriageReturnAndSplitAt1023) {
  const std::string full(1023, 'x');
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\r\ra\rb\r\n\n", {"ab", ""}},
      {"a b>TIF\n", {"a b>TIF"}},
      // The longest line; the line feed after it makes an empty one.
      {full + "\nz", {full, "", "z"}},
      {full + "yz\n", {full, "yz"}},
      // Dropped carriage returns take no room.
      {"\r" + full + "\r\r\ry", {full, "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, kListLineCapacity), c.lines) << c.text;
  EXPECT_EQ(Lines("abcdefg\n", 4), (std::vector<std::string>{"abc", "def", "g"}));
  char untouched[] = "X";
  EXPECT_EQ(ReadListLine(nullptr, untouched, 0), untouched);
  EXPECT_STREQ(untouched, "X");
}

// TMPDIR points into the test's directory, so what is left there shows.
class FaxListTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    std::filesystem::create_directory(Temporary());
    setenv("TMPDIR", Temporary().c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", previous_.c_str(), 1);
    }
    AppTest::TearDown();
  }
  std::string Temporary() const { return dir_.File("tmp"); }

  std::string previous_;
};

TEST_F(FaxListTest, TheFLFileNamesEveryPageWithTheRotationAndGoesWithItsOwner) {
  dir_.Write("fax.txt", "p1.fax\r\n\n\r\npage two.fax\nlast\n");
  for (const int rotation : {0, 1, 3}) {
    std::string name;
    {
      std::optional<qvcs::TemporaryFile> fl =
          ConvertFaxListToFL(dir_.File("fax.txt").c_str(), rotation);
      ASSERT_TRUE(fl);
      name = fl->name();
      EXPECT_EQ(std::filesystem::path(name).parent_path(), Temporary());
      EXPECT_EQ(std::filesystem::path(name).filename().string().rfind("QVA", 0), 0u);
      struct stat status {};
      ASSERT_EQ(stat(name.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u);
      const std::string r = std::to_string(rotation);
      EXPECT_EQ(ReadWholeFile(name), "\"fltemp\"\r\n\"p1.fax\", " + r +
                                         ", \"\", 0\r\n\"page two.fax\", " + r +
                                         ", \"\", 0\r\n\"last\", " + r + ", \"\", 0\r\n");
    }
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

// The FL file is the first of at most 1000 entries: it names the 999 pages
// stored beside it, not the pages the list leaves out.
TEST_F(FaxListTest, TheFLFileNamesNoMorePagesThanTheListStores) {
  std::string list;
  for (int i = 1; i <= 1200; ++i) list += "p" + std::to_string(i) + "\n";
  dir_.Write("fax.txt", list);
  const std::optional<qvcs::TemporaryFile> fl = ConvertFaxListToFL(dir_.File("fax.txt").c_str(), 1);
  ASSERT_TRUE(fl);
  const std::string text = ReadWholeFile(fl->name());
  EXPECT_THAT(text, HasSubstr("\"p999\", 1, \"\", 0\r\n"));
  EXPECT_THAT(text, testing::Not(HasSubstr("p1000")));
}

TEST_F(FaxListTest, NoFLFileWhenTheListOrTheTemporaryDirectoryFails) {
  dir_.Write("fax.txt", "p1\n");
  const std::string tooLong = "/" + std::string(1100, 'd');
  const struct {
    std::string list;
    std::string tmpdir;
    std::string err;
  } cases[] = {
      {dir_.File("absent.txt"), Temporary(), ""},
      {dir_.File("tmp"), Temporary(), ""},  // a directory: cannot be read
      {dir_.File("fax.txt"), dir_.File("absent"), "Unable to get temporary file name : 2\n"},
      {dir_.File("fax.txt"), tooLong, ""},
  };
  for (const auto& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const Captured output = Capture([&] { EXPECT_FALSE(ConvertFaxListToFL(c.list.c_str(), 3)); });
    EXPECT_EQ(output.err, c.err) << c.list << " " << c.tmpdir.size();
    EXPECT_EQ(output.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(Temporary()));
  }
}

}  // namespace
