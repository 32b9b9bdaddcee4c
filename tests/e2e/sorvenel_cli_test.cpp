// The sorvenel program as a script sees it: exit status and both streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using testing::MatchesRegex;

// What the option parser writes for an unknown option; a usage error prints it twice before the
// usage text.
constexpr char kErrorLine[] = "get command line option: Invalid argument\n";
// The last line of the usage text, so a run that prints the usage and then a closing log line can
// be matched by its end alone.
constexpr char kUsageEnd[] = "\tBLOB handle is returned.\n\n";

// The usage text, as the library writes it (its bytes are pinned by the
// options tests).
std::string UsageText() {
  // The expected stream is taken from the library at test time, so it matches whatever PrintUsage
  // writes byte for byte.
  return Capture([] { PrintUsage(); }).err;
}

class SorvenelTest : public ::testing::Test {
 protected:
  // Runs sorvenel with `args` in a fresh working directory (the ini file's
  // default name is relative to it), with no registry file: without -H the
  // relay URL is empty.
  ChildRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), SORVENEL_PATH);
    ChildRun run = RunChild(
        args, ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir_.File("none.ini")}),
        dir_.path().string());
    // A failed launch or a death by signal fails here, before a test reads a meaningless exit
    // code.
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.status.exited) << run.err;
    return run;
  }
  TempDir dir_;
};

TEST_F(SorvenelTest, AUsageErrorExitsWith255AfterTheDoubledErrorLineAndTheUsageText) {
  const ChildRun run = Run({"-s", "srv", "-Q"});
  EXPECT_EQ(run.status.code, 255);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string(kErrorLine) + kErrorLine + UsageText());
}

TEST_F(SorvenelTest, AValueTooLongForItsFieldExitsWith255) {
  // 1024 characters is one past the 1023 the field holds; the error line and the usage text are
  // all that is written.
  const ChildRun run = Run({"-u", "u", "-t", "t", "-s", std::string(1024, 's'), "-o", "1"});
  EXPECT_EQ(run.status.code, 255);
  EXPECT_EQ(run.err, "command line option -s: value longer than 1023 characters\n" + UsageText());
}

TEST_F(SorvenelTest, IncompleteSettingsExitWith4Silently) {
  // Each argument set leaves something the run needs unset; each ends with 4 and writes nothing on
  // either stream.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-s", "srv", "-o", "0", "-t", "t", "-u", "u"}, {"-n", "srv", "3001"}}) {
    const ChildRun run = Run(args);
    EXPECT_EQ(run.status.code, 4);
    EXPECT_EQ(run.out + run.err, "");
  }
}

TEST_F(SorvenelTest, AServerThatCannotBeReachedExitsWith5) {
  // The two trailing arguments are read as server and port, as the output shows; standard output
  // has no line end after its last line.
  const ChildRun run = Run({"-u", "bob", "-t", "doc.tag", "archive", "3001"});
  EXPECT_EQ(run.status.code, 5);
  EXPECT_EQ(run.out,
            "sorvenel: Cannot establish connection to ZaDizuziRuzezu\n"
            "Unable to connect to archive [3001]");
  EXPECT_THAT(run.err, MatchesRegex("curl_easy_perform\\(\\) failed: .* : [0-9]+\n"
                                    "Unable to connect to archive \\[3001\\] : [0-9]+\n"));
}

TEST_F(SorvenelTest, TheIniFileInTheWorkingDirectoryGivesTheDefaults) {
  // The ini file uses CRLF line ends; with only -n given, the server and port in the output come
  // from its DEFAULTS section.
  dir_.Write("sorvenel.ini", "[DEFAULTS]\r\nSERVER=from-ini\r\nPORT=4711\r\nUSERNAME=alice\r\n");
  const ChildRun run = Run({"-n"});
  EXPECT_EQ(run.status.code, 5);
  EXPECT_THAT(run.out, testing::EndsWith("\nUnable to connect to from-ini [4711]"));
}

TEST_F(SorvenelTest, TheTextLogGetsTheBannerAndTheFinishedLine) {
  const std::string log = dir_.File("run.log");
  // With only a server given the run ends with 4, and the banner and the Finished line go both to
  // standard error and to the file named by -l.
  const ChildRun run = Run({"-l", log, "-s", "srv"});
  EXPECT_EQ(run.status.code, 4);
  const char* expected =
      "\\*{10}\nsorvenel starting:  [0-9]{2}/[0-9]{2}/[0-9]{2} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\n\\*{10}\n"
      "Finished, sorvenel returning 4\n";
  EXPECT_THAT(run.err, MatchesRegex(expected));
  EXPECT_THAT(ReadWholeFile(log), MatchesRegex(expected));
  EXPECT_EQ(run.out, "");

  // The usage error makes the program return -1, which the exit status shows as 255 (its low eight
  // bits), while the log line still reports -1.
  const ChildRun debug = Run({"-z", "1", "-Q"});
  EXPECT_EQ(debug.status.code, 255);
  EXPECT_THAT(debug.err,
              testing::EndsWith(std::string(kUsageEnd) + "Finished, sorvenel returning -1\n"));
}

}  // namespace
