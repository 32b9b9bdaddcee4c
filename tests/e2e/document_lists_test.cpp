// Document lists stored by sorvenel through the relay in the archive
// server: below level 264 entry by entry (a BLOB per file, a container, the
// tag file as its document), from 264 on DL, FL and JL lists in one
// universal add. What the store holds is held against the files; the lines
// a script reads and the exit codes of failures are exact; and no run
// leaves a temporary file behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_services.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const std::string kTag = "Name:Fax 7\r\nPages:3\r\n";

std::string ContainerStored(int handle) {
  return "\nSuccessfully added BLOB Container:\nBLOBHandle:" + std::to_string(handle) + "\n";
}

// The FL file that a fax list of p1.fax, p2.fax and p3.fax turns into.
std::string FLFile(int rotation) {
  std::string fl = "\"fltemp\"\r\n";
  for (const char* page : {"p1.fax", "p2.fax", "p3.fax"}) {
    fl += "\"" + std::string(page) + "\", " + std::to_string(rotation) + ", \"\", 0\r\n";
  }
  return fl;
}

class DocumentListsTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    std::filesystem::create_directory(Temporary());
    dir_.Write("doc.tag", kTag);
    // Every file of a different size and content, so a page in the wrong
    // place or of the wrong file shows.
    for (const char* name : {"index.dl", "index.fl", "index.jl", "p1.tif", "p2.tif", "p1.fax",
                             "p2.fax", "p3.fax", "p1.jpg", "p2.jpg", "a.pdf", "b.tif", "c.tif"}) {
      files_[name] = std::string(name) + std::string(100 + 37 * files_.size(), 'x');
      dir_.Write(name, files_[name]);
    }
  }

  void TearDown() override {
    // No run of a test may leave a temporary file.
    EXPECT_TRUE(std::filesystem::is_empty(Temporary()));
    ArchiveServicesTest::TearDown();
  }

  std::string Temporary() const { return dir_.File("tmp"); }

  // Both services on a fresh store, the server with `extra` options.
  void Restart(const std::vector<std::string>& extra) {
    StopRelay();
    StopServer();
    std::remove(Store().c_str());
    StartServer(extra);
    StartRelay();
  }

  ChildRun Add(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-u", "alice", "-p", "secret"};
    all.insert(all.end(), args.begin(), args.end());
    const ChildRun run = Sorvenel(all, {"TMPDIR=" + Temporary()});
    EXPECT_TRUE(std::filesystem::is_empty(Temporary())) << "after " << run.out << run.err;
    return run;
  }

  // The pages of container `handle` as the server exports them.
  std::vector<std::string> ExportedPages(int handle) {
    const std::string file = dir_.File("page");
    const ChildRun run = RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", Store(), "--export-blob",
                                   std::to_string(handle), file});
    EXPECT_EQ(run.status.code, 0) << run.err;
    std::vector<std::string> pages;
    for (int i = 1; std::filesystem::exists(file + "." + std::to_string(i)); ++i) {
      pages.push_back(ReadWholeFile(file + "." + std::to_string(i)));
      std::filesystem::remove(file + "." + std::to_string(i));
    }
    return pages;
  }

  std::string ExportedTag(int document) {
    const std::string file = dir_.File("exported.tag");
    const ChildRun run = RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", Store(), "--export-tag",
                                   std::to_string(document), file});
    EXPECT_EQ(run.status.code, 0) << run.err;
    return ReadWholeFile(file);
  }

  // The dump's lines of the pages of a container: "page N: blob H type=T".
  static std::string PageLines(const std::vector<uint32_t>& types) {
    std::string lines;
    for (std::size_t i = 0; i < types.size(); ++i) {
      lines += "    page " + std::to_string(i + 1) + ": blob " + std::to_string(i + 1) +
               " type=" + std::to_string(types[i]) + " size=";
      lines += "[0-9]+\n";
    }
    return lines;
  }

  std::map<std::string, std::string> files_;
};

// What the store holds after a list of each type, on either side of 264.
TEST_F(DocumentListsTest, ListsOfEachTypeStoreTheirFilesInOrderAsTheirTypes) {
  const struct {
    std::string type;
    std::string list;
    std::vector<std::string> files;  // what the container's pages hold, in order
    int level;
    std::vector<uint32_t> pageTypes;
    std::string containerType;
    int request;  // the one that stored the document
  } cases[] = {
      {"DL",
       "index.dl\np1.tif\np2.tif\n",
       {"index.dl", "p1.tif", "p2.tif"},
       263,
       {255, 2, 2},
       "0x800000ff",
       3006},
      {"DL",
       "index.dl\np1.tif\np2.tif\n",
       {"index.dl", "p1.tif", "p2.tif"},
       274,
       {255, 2, 2},
       "0x800000ff",
       3062},
      {"FL",
       "index.fl\r\np1.fax\r\np2.fax",
       {"index.fl", "p1.fax", "p2.fax"},
       263,
       {256, 4, 4},
       "0x80000100",
       3006},
      {"FL",
       "index.fl\r\np1.fax\r\np2.fax",
       {"index.fl", "p1.fax", "p2.fax"},
       264,
       {256, 4, 4},
       "0x80000100",
       3062},
      {"JL",
       "\nindex.jl\n\np1.jpg\np2.jpg\n\n",
       {"index.jl", "p1.jpg", "p2.jpg"},
       263,
       {257, 11, 11},
       "0x80000101",
       3006},
      {"JL",
       "\nindex.jl\n\np1.jpg\np2.jpg\n\n",
       {"index.jl", "p1.jpg", "p2.jpg"},
       274,
       {257, 11, 11},
       "0x80000101",
       3062},
      // A fax list becomes an FL list whose first BLOB is the FL file
      // written from it; in one request the server gets the pages alone.
      {"FAX",
       "p1.fax\np2.fax\np3.fax\n",
       {"", "p1.fax", "p2.fax", "p3.fax"},
       263,
       {256, 4, 4, 4},
       "0x80000100",
       3006},
      {"FAX",
       "p1.fax\np2.fax\np3.fax\n",
       {"p1.fax", "p2.fax", "p3.fax"},
       274,
       {256, 4, 4},
       "0x80000100",
       3062},
      // Any other type goes entry by entry at every level, with '>' types.
      {"PDF",
       "a.pdf\nb.tif>TIF\nc.tif\n",
       {"a.pdf", "b.tif", "c.tif"},
       274,
       {8, 2, 2},
       "0x80000008",
       3006},
      {"PDF",
       "b.tif>2\r\na.pdf>.pdf\r\nc.tif>tif\r\n",
       {"b.tif", "a.pdf", "c.tif"},
       263,
       {2, 8, 2},
       "0x80000008",
       3006},
  };
  for (const auto& c : cases) {
    const std::string what = c.type + " at " + std::to_string(c.level);
    Restart({"--level", std::to_string(c.level)});
    dir_.Write("list.txt", c.list);
    const ChildRun run = Add({"-t", "doc.tag", "-b", "@list.txt", "-y", c.type, "-r", "left"});
    const int container = static_cast<int>(c.files.size()) + 1;
    EXPECT_EQ(run.status.code, 0) << what << run.out << run.err;
    EXPECT_EQ(run.out, ContainerStored(container)) << what;

    std::vector<std::string> expected;
    for (const std::string& file : c.files) {
      expected.push_back(file.empty() ? FLFile(3) : files_[file]);
    }
    EXPECT_EQ(ExportedPages(container), expected) << what;
    const std::string dump = Dump();
    EXPECT_THAT(dump,
                HasSubstr("  container " + std::to_string(container) + " type=" + c.containerType))
        << what;
    EXPECT_THAT(dump, testing::ContainsRegex(PageLines(c.pageTypes))) << what << dump;
    EXPECT_THAT(dump, HasSubstr("document #1 blob=" + std::to_string(container) +
                                " request=" + std::to_string(c.request)))
        << what;
    EXPECT_EQ(ExportedTag(1), kTag) << what;
  }
}

// From 274 the one request carries the number of files less one as the
// document number, with the count of -m; below 274 neither is sent.
TEST_F(DocumentListsTest, TheOneRequestCarriesTheDocumentNumbersFromLevel274) {
  dir_.Write("list.txt", "index.dl\np1.tif\np2.tif\n");
  for (const int level : {264, 274}) {
    Restart({"--level", std::to_string(level)});
    const ChildRun run = Add({"-t", "doc.tag", "-c", "list.txt", "-y", "DL", "-m", "9:7"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_THAT(Dump(), HasSubstr(level == 274 ? "number=2 count=7" : "number=0 count=0"));
  }
}

TEST_F(DocumentListsTest, TheRotationComesFromTheOptionTheIniFileOrTheSixthArgument) {
  dir_.Write("fax.txt", "p1.fax\np2.fax\np3.fax\n");
  dir_.Write("sorvenel.ini", "[DEFAULTS]\nROTATION=left\n");
  const struct {
    std::vector<std::string> args;
    int rotation;
  } cases[] = {
      {{"-t", "doc.tag", "-b", "@fax.txt", "-y", "FAX", "-i", "absent.ini"}, 0},
      {{"-t", "doc.tag", "-b", "@ fax.txt", "-y", "FAX", "-r", "right", "-i", "absent.ini"}, 1},
      {{"-t", "doc.tag", "-b", "@fax.txt", "-y", "FAX"}, 3},
      {{"-i", "absent.ini", "127.0.0.1", "PORT", "doc.tag", "@fax.txt", "FAX", "rotate_right"}, 1},
  };
  Restart({"--level", "263"});
  int container = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "PORT") arg = std::to_string(serverPort_);
    }
    const ChildRun run = Add(args);
    container += 5;
    EXPECT_EQ(run.status.code, 0) << c.rotation << run.err;
    EXPECT_EQ(run.out, ContainerStored(container));
    const std::vector<std::string> pages = ExportedPages(container);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0], FLFile(c.rotation));
  }
}

TEST_F(DocumentListsTest, ListsWithoutFilesAndListsThatCannotBeReadStoreNothing) {
  dir_.Write("empty.txt", "\n\r\n\n\r\r\n");
  const struct {
    std::string list;
    std::string type;
    int level;
    std::string out;
    std::string err;
  } cases[] = {
      {"empty.txt", "PDF", 263, "sorvenel: No files were found in the list file empty.txt\n", ""},
      {"empty.txt", "DL", 274, "sorvenel: No files were found in the list file empty.txt\n", ""},
      {"absent.txt", "PDF", 274, "sorvenel: Unable to open list file absent.txt\n", ""},
      {"absent.txt", "FAX", 263, "", "Unable to convert FAX file list to FL format"},
      {"tmp", "DL", 274, "sorvenel: Unable to read list file tmp\n", ""},
  };
  for (const auto& c : cases) {
    Restart({"--level", std::to_string(c.level)});
    const ChildRun run = Add({"-t", "doc.tag", "-b", "@" + c.list, "-y", c.type});
    EXPECT_EQ(run.status.code, 101) << c.list << " " << c.type;
    EXPECT_EQ(run.out, c.out) << c.list << " " << c.type;
    EXPECT_THAT(run.err, HasSubstr(c.err));
    EXPECT_THAT(Dump(), Not(HasSubstr("blob 1")));
  }
}

// A list of 1,200 lines stores its first 1,000 files, either way.
TEST_F(DocumentListsTest, OnlyTheFirstThousandEntriesOfAListAreStored) {
  std::string list = "index.dl\n";
  for (int i = 1; i < 1200; ++i) list += (i % 2 != 0 ? "p1.tif\n" : "p2.tif\n");
  dir_.Write("long.txt", list);
  for (const int level : {263, 274}) {
    Restart({"--level", std::to_string(level)});
    const ChildRun run = Add({"-t", "doc.tag", "-b", "@long.txt", "-y", "DL", "-m", "1:1"});
    EXPECT_EQ(run.status.code, 0) << level << run.err;
    EXPECT_EQ(run.out, ContainerStored(1001)) << level;
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("    page 1000: blob 1000 type=2 size=" +
                                std::to_string(files_["p1.tif"].size())));
    EXPECT_THAT(dump, Not(HasSubstr("page 1001")));
    EXPECT_THAT(dump, HasSubstr("document #1 blob=1001"));
    EXPECT_THAT(dump, HasSubstr(level == 274 ? "number=999 count=1" : "number=0 count=0"));
  }
}

// A file that is not stored part-way ends the list: the handles of the
// BLOBs stored before it are reported for the operator, and no container
// or document is made.
TEST_F(DocumentListsTest, AFileNotStoredPartWayReportsTheHandlesCreated) {
  const std::string handles =
      "sorvenel: The following BLOB Handles were created:\nsorvenel: 1\nsorvenel: 2\n"
      "sorvenel: --\n";
  dir_.Write("big.tif", std::string(4096, 'B'));
  const struct {
    std::string list;
    std::string type;
    std::vector<std::string> server;
    std::string out;
  } cases[] = {
      {"a.pdf\nb.tif\nabsent.tif\nc.tif\n",
       "PDF",
       {},
       "sorvenel: Cannot open file absent.tif\nsorvenel: Cannot add BLOB to server\n"
       "sorvenel: Could not add absent.tif to BLOB database\n" +
           handles},
      {"a.pdf\nb.tif\nc.tif>NOPE\n",
       "PDF",
       {},
       "sorvenel: c.tif is of an unknown type\nsorvenel: Could not add c.tif to BLOB database\n" +
           handles},
      // The server takes no upload beyond 1K: the third file is refused.
      {"p1.fax\np2.fax\nbig.tif\n",
       "FAX",
       {"--max-upload", "1K"},
       "sorvenel: Not logged on\nsorvenel: Cannot add BLOB to server\n"
       "sorvenel: Could not add big.tif to BLOB database\n"
       "sorvenel: The following BLOB Handles were created:\nsorvenel: 1\nsorvenel: 2\n"
       "sorvenel: 3\nsorvenel: --\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> server = {"--level", "263"};
    server.insert(server.end(), c.server.begin(), c.server.end());
    Restart(server);
    dir_.Write("list.txt", c.list);
    const ChildRun run = Add({"-t", "doc.tag", "-b", "@list.txt", "-y", c.type});
    EXPECT_EQ(run.status.code, 102) << c.list << run.err;
    EXPECT_EQ(run.out, c.out) << c.list;
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("  blob 2 "));
    EXPECT_THAT(dump, Not(HasSubstr("container")));
    EXPECT_THAT(dump, Not(HasSubstr("document #")));
  }
}

// With -n the entry-by-entry form stores the container and prints its
// handle, tag file or not; the one-request form does not look at -n.
TEST_F(DocumentListsTest, HandleModeStoresTheContainerWithoutADocument) {
  dir_.Write("pdf.txt", "a.pdf\nb.tif\n");
  dir_.Write("dl.txt", "index.dl\np1.tif\n");
  const struct {
    std::vector<std::string> args;
    std::string document;  // what the dump shows of the document, "" for none
  } cases[] = {
      {{"-n", "-b", "@pdf.txt", "-y", "PDF"}, ""},
      {{"-n", "-t", "doc.tag", "-b", "@pdf.txt", "-y", "PDF"}, ""},
      {{"-n", "-t", "doc.tag", "-b", "@dl.txt", "-y", "DL"},
       "document #1 blob=3 request=3062 tag=21"},
      {{"-n", "-b", "@dl.txt", "-y", "DL"}, "document #1 blob=3 request=3062 tag=none"},
  };
  for (const auto& c : cases) {
    Restart({});
    const ChildRun run = Add(c.args);
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.out, ContainerStored(3));
    const std::string dump = Dump();
    EXPECT_THAT(dump, HasSubstr("  container 3 type="));
    if (c.document.empty()) {
      EXPECT_THAT(dump, Not(HasSubstr("document #")));
    } else {
      EXPECT_THAT(dump, HasSubstr(c.document));
    }
  }
}

}  // namespace
