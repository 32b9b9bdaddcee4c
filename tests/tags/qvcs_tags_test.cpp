// qvcs-tags as a script sees it: the reports on standard output, the exit
// code, and its errors on standard error.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

// Every usage error ends standard error with this line, and --help prints it alone on standard
// output.
constexpr char kUsage[] = "usage: qvcs-tags [--labels] [--strict-dates] TABLE-FILE TAG-FILE...\n";
const std::string kExamples = EXAMPLES_DIR;

// The program's path goes in front as argv[0]. The two expectations record a failure, with the
// child's standard error, if it did not start or did not exit on its own, but the run is still
// returned so each test's own checks also report.
ChildRun Tags(std::vector<std::string> args) {
  args.insert(args.begin(), QVCS_TAGS_PATH);
  ChildRun run = RunChild(args, std::nullopt, "", std::chrono::seconds(30));
  EXPECT_TRUE(run.started);
  EXPECT_TRUE(run.status.exited) << run.err;
  return run;
}

// With a single tag file the report has no "==> name <==" header, and a valid file exits 0.
TEST(QvcsTags, TheInvoiceExampleIsValid) {
  const ChildRun run = Tags({kExamples + "/invoice.table", kExamples + "/invoice.tag"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "VALID:1:No problems\n");
  EXPECT_EQ(run.err, "");
}

// With several tag files each report gets a header, and every header after the first has a blank
// line before it. A valid report ends in "\n" but an invalid one uses "\r\n" on every line. Any
// invalid file makes the exit code 1. Standard error gets one line per failure, naming the table
// (Letter) and the field.
TEST(QvcsTags, EachTagFileGetsItsReportUnderItsName) {
  const std::string good = kExamples + "/letter.tag";
  const std::string bad = kExamples + "/letter-bad.tag";
  const ChildRun run = Tags({kExamples + "/letter.table", good, bad});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "==> " + good + " <==\n" +
                         "VALID:1:No problems\n"
                         "\n==> " +
                         bad + " <==\n" +
                         "VALID:0:Tags invalid\r\n"
                         "Pages:Value out of min/max range\r\n"
                         "Reference:Value is longer than maximum length\r\n"
                         "Colour:Field does not exist\r\n"
                         "Weight:Not a floating point number\r\n"
                         "Subject:Required but not present\r\n");
  EXPECT_EQ(run.err,
            "AddValidateFailMessage:Letter:Pages:Value out of min/max range\n"
            "AddValidateFailMessage:Letter:Reference:Value is longer than maximum length\n"
            "AddValidateFailMessage:Letter:Colour:Field does not exist\n"
            "AddValidateFailMessage:Letter:Weight:Not a floating point number\n"
            "AddValidateFailMessage:Letter:Subject:Required but not present\n");
}

// Options are taken after the table file too. --labels reports "Weight (kg)" where the plain
// report says "Weight", and --strict-dates adds the "Date sent" failure ahead of the others.
TEST(QvcsTags, LabelsAndStrictDatesChangeTheReport) {
  const ChildRun run = Tags(
      {"--labels", kExamples + "/letter.table", "--strict-dates", kExamples + "/letter-bad.tag"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out,
            "VALID:0:Tags invalid\r\n"
            "Date sent:Day of the month is invalid\r\n"
            "Pages:Value out of min/max range\r\n"
            "Reference:Value is longer than maximum length\r\n"
            "Colour:Field does not exist\r\n"
            "Weight (kg):Not a floating point number\r\n"
            "Subject:Required but not present\r\n");
}

// "--label" is refused as unknown rather than read as a short form of --labels.
TEST(QvcsTags, UsageErrorsExitWith2) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "qvcs-tags: no table file and no tag file\n"},
      {{"t.table"}, "qvcs-tags: no tag file\n"},
      {{"--label", "t.table", "x.tag"}, "qvcs-tags: unknown option --label\n"},
  };
  for (const auto& c : cases) {
    const ChildRun run = Tags(c.args);
    EXPECT_EQ(run.status.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err + kUsage);
  }
  const ChildRun help = Tags({"--help"});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.out, kUsage);
}

TEST(QvcsTags, ATableFileErrorNamesTheFileAndLineAndChecksNothing) {
  TempDir dir;
  const std::string table =
      dir.Write("bad.table", "table T\n# fields\nA | | int | | mandatory | |\n");
  const std::string tag = dir.Write("a.tag", "A:1\n");
  ChildRun run = Tags({table, tag});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "qvcs-tags: " + table + ":3: field A: unknown flag \"mandatory\" (required, range)\n");

  run = Tags({dir.File("none.table"), tag});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.err,
            "qvcs-tags: " + dir.File("none.table") + ": cannot read: No such file or directory\n");
}

// The missing file still counts as a report, so the bad file's header gets its leading blank line.
// Exit 2 wins over the 1 that the invalid file alone would give. Each rfind(..., 0) == 0 is a
// starts-with check.
TEST(QvcsTags, AnUnreadableTagFileExitsWith2AfterTheOthersAreChecked) {
  TempDir dir;
  const std::string table = kExamples + "/letter.table";
  const std::string missing = dir.File("missing.tag");
  const std::string bad = kExamples + "/letter-bad.tag";
  const ChildRun run = Tags({table, missing, bad});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out.rfind("\n==> " + bad + " <==\nVALID:0:Tags invalid\r\n", 0), 0u) << run.out;
  EXPECT_EQ(
      run.err.rfind("qvcs-tags: " + missing + ": cannot read: No such file or directory\n", 0), 0u);
}

TEST(QvcsTags, ATagFileEndsAtItsFirstNulByteAsWhenItIsSent) {
  TempDir dir;
  // The s suffix keeps the NUL and the Colour line after it in the written file. Colour is a field
  // the letter table lacks, so the exit code 0 shows that the text after the NUL was never
  // checked.
  const std::string tag = dir.Write("nul.tag", "Subject:Hello\nSent:01/02/2024\n\0Colour:red\n"s);
  const ChildRun run = Tags({kExamples + "/letter.table", tag});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "VALID:1:No problems\n");
}

}  // namespace
