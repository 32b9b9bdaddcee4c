/*
 * Tests command-line parsing: ParseCommandLine fills a RunSettings and process globals such as
 * logFileName, debugLevel and handleMode. It applies an ini file first, then options, then
 * positional arguments, each later source overriding the earlier whatever their order on the line.
 * Options are read by GetCommandLineOption, a single-letter scanner that keeps its position in the
 * global optionScanner and is reset with ResetCommandLineScanner before each scan here. A usage
 * error, including a text value too long for its fixed-size field, prints a diagnostic and the
 * usage text, and the parse returns -1. Table cases call ResetProcessState between runs because
 * parsing writes globals.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/logging/settings.h"
#include "app_fixture.h"
#include "support/capture.h"

namespace {

// This is the scanner's line for one faulty letter or missing argument; ParseCommandLine prints it
// twice for a single fault.
constexpr char kErrorLine[] = "get command line option: Invalid argument\n";

// It is compared byte for byte with the printed usage, so the two must change together.
constexpr char kUsage[] =
    "usage: sorvenel\n"
    "\t[-s server name]\n"
    "\t[-o port]\n"
    "\t[-u user name]\n"
    "\t[-p password]\n"
    "\t[-r rotate direction]\n"
    "\t[-y BLOB type]\n"
    "\t[-b BLOB file name]\n"
    "\t[-i ini file name]\n"
    "\t[-n]\n"
    "\t[-t tag filename\n]"
    "\t\n"
    "\tIf a tag filename is specified and -n is used then the\n"
    "\tBLOB filename is a BLOB Handle. If no tag filename is\n"
    "\tgiven then the BLOB is entered into the system, and its\n"
    "\tBLOB handle is returned.\n\n";

class OptionsTest : public AppTest {
 protected:
  // Parses `args` into settings_, capturing both streams.
  int32_t Parse(const std::vector<std::string>& args) {
    const Args a(args);
    int32_t result = 0;
    captured_ = Capture([&] { result = ParseCommandLine(a.argc(), a.argv(), settings_); });
    return result;
  }
  RunSettings settings_{};
  Captured captured_;
};

// What one full scan returns: each option as its letter, with "=argument"
// when it has one, then "end@" and the index of the first positional.
std::string Scan(const std::vector<std::string>& args, int* errorLines) {
  const Args a(args);
  ResetCommandLineScanner();
  std::string trace;
  const Captured c = Capture([&] {
    for (int letter; (letter = GetCommandLineOption(a.argc(), a.argv(), kOptionString)) != -1;) {
      trace += static_cast<char>(letter);
      // argument is set only for letters that take one, and it may be empty, as the case "-a" ""
      // shows.
      if (optionScanner.argument != nullptr) trace += std::string("=") + optionScanner.argument;
      trace += ' ';
    }
  });
  // After -1, no option group or argument is left pending.
  EXPECT_EQ(optionScanner.group, nullptr);
  EXPECT_EQ(optionScanner.argument, nullptr);
  *errorLines = 0;
  for (std::size_t at = 0; (at = c.err.find(kErrorLine, at)) != std::string::npos; ++at)
    ++*errorLines;
  // Standard error may hold nothing but whole copies of the error line.
  EXPECT_EQ(c.err.size(), *errorLines * std::strlen(kErrorLine)) << c.err;
  // index is the argv position of the first unread argument, with the program name counted as 0:
  // {"-no3001", "x"} ends at 2, pointing at "x".
  return trace + "end@" + std::to_string(optionScanner.index);
}

TEST_F(OptionsTest, ScannerTakesArgumentsApart) {
  // Options cluster: "-no3001" is n, then o taking the rest of the word. A separate argument is
  // taken as it is, even "-5" or "--", and "-n:v" shows that ':' is not an option letter.
  const struct {
    std::vector<std::string> args;
    std::string trace;
    int errorLines;
  } cases[] = {
      {{}, "end@1", 0},
      {{"-n", "-v"}, "n v end@3", 0},
      {{"-nv"}, "n v end@2", 0},
      {{"-no3001", "x"}, "n o=3001 end@2", 0},
      {{"-o", "-5"}, "o=-5 end@3", 0},
      {{"-s", "--", "-n"}, "s=-- n end@4", 0},
      {{"-a", ""}, "a= end@3", 0},
      // "--" is consumed and ends the options; so does any "--word".
      {{"-n", "--", "-v"}, "n end@3", 0},
      {{"--verbose", "-v"}, "end@2", 0},
      // A lone "-", a dash and a blank, or a word end them unconsumed.
      {{"-n", "-", "-v"}, "n end@2", 0},
      {{"- x", "-v"}, "end@1", 0},
      {{"srv", "-n"}, "end@1", 0},
      // A faulty letter: the scan resumes after it...
      {{"-Qn", "-v"}, "? n v end@3", 1},
      {{"-n:v"}, "n ? v end@2", 1},
      // ...but when it ended its argument, the next call ends the scan.
      {{"-Q", "-n"}, "? end@2", 1},
      {{"-s"}, "? end@2", 1},
      {{"-ns"}, "n ? end@2", 1},
  };
  for (const auto& c : cases) {
    int errorLines = 0;
    EXPECT_EQ(Scan(c.args, &errorLines), c.trace) << Args(c.args).Text();
    EXPECT_EQ(errorLines, c.errorLines) << Args(c.args).Text();
  }
}

// memcmp covers the whole struct, so every field other than the type name "PCL" and type 1 must
// stay zero.
TEST_F(OptionsTest, WithoutAnythingOnlyTheBuiltInDefaultsHold) {
  ASSERT_EQ(Parse({}), 0);
  RunSettings expected{};
  std::strcpy(expected.blobTypeName, "PCL");
  expected.blobType = 1;
  EXPECT_EQ(std::memcmp(&settings_, &expected, sizeof expected), 0);
  EXPECT_EQ(debugLevel, 0);
  EXPECT_FALSE(logFileName);
  EXPECT_EQ(captured_.out + captured_.err, "");
}

TEST_F(OptionsTest, EveryOptionSetsItsSetting) {
  // clang-format off
  ASSERT_EQ(Parse({"-a", "Test:Read", "-b", "doc.pdf", "-d", "-e", "-f", "doc.fts", "-g", "scanner",
                   "-H", "http://relay:8080/", "-j", "S-1-5", "-k", "1234567890", "-l", "run.log",
                   "-m", "3:9", "-n", "-o", "4000", "-p", "secret", "-q", "-r", "LEFT",
                   "-s", "archive", "-t", "doc.tag", "-u", "bob", "-v", "-w", "-x", "-y", "TIF",
                   "-z", "2"}),
            0);
  // clang-format on
  EXPECT_STREQ(settings_.lookupTarget, "Test:Read");
  EXPECT_STREQ(settings_.blobFile, "doc.pdf");
  EXPECT_EQ(settings_.dFlag, 1);
  EXPECT_EQ(settings_.typeFromExtension, 1);
  EXPECT_STREQ(settings_.ftsFile, "doc.fts");
  EXPECT_STREQ(settings_.source, "scanner");
  EXPECT_STREQ(settings_.relayUrl, "http://relay:8080/");
  EXPECT_STREQ(settings_.sid, "S-1-5");
  EXPECT_EQ(settings_.sessionKey, 1234567890u);
  // -l, -n, -v, -x and -z set process globals rather than fields of the settings.
  EXPECT_EQ(logFileName, "run.log");
  // -m "3:9" splits at the colon into the document number and the count.
  EXPECT_EQ(settings_.docNumber, 3);
  EXPECT_EQ(settings_.docCount, 9);
  EXPECT_EQ(handleMode, 1);
  EXPECT_EQ(settings_.port, 4000u);
  EXPECT_STREQ(settings_.password, "secret");
  EXPECT_EQ(settings_.logoffOnly, 1);
  EXPECT_EQ(settings_.rotation, kRotateLeft);
  EXPECT_STREQ(settings_.serverName, "archive");
  EXPECT_STREQ(settings_.tagFile, "doc.tag");
  EXPECT_STREQ(settings_.userName, "bob");
  EXPECT_EQ(validateOnly, 1);
  EXPECT_EQ(settings_.keyOnly, 1);
  EXPECT_EQ(retryCount, 1);
  EXPECT_STREQ(settings_.blobTypeName, "TIF");
  EXPECT_EQ(settings_.blobType, 1);  // -y names the type; the run resolves it
  EXPECT_EQ(debugLevel, 2);
  EXPECT_EQ(captured_.out + captured_.err, "");
}

TEST_F(OptionsTest, NumbersAreReadWith32BitConversions) {
  // Numbers saturate at the 32-bit limits and stop at the first non-digit: "4294967296" gives
  // 4294967295, "12abc" gives 12 and a word gives 0. The port is read as signed, so it clamps at
  // 2147483647 and "-5" wraps to 4294967291 in the unsigned field.
  const struct {
    std::vector<std::string> args;
    std::function<void(const RunSettings&)> check;
  } cases[] = {
      {{"-k", "4294967296"}, [](const RunSettings& s) { EXPECT_EQ(s.sessionKey, 4294967295u); }},
      {{"-k", "12abc"}, [](const RunSettings& s) { EXPECT_EQ(s.sessionKey, 12u); }},
      {{"-k", "abc"}, [](const RunSettings& s) { EXPECT_EQ(s.sessionKey, 0u); }},
      {{"-o", "99999999999"}, [](const RunSettings& s) { EXPECT_EQ(s.port, 2147483647u); }},
      {{"-o", "-5"}, [](const RunSettings& s) { EXPECT_EQ(s.port, static_cast<uint32_t>(-5)); }},
      {{"-o", "port"}, [](const RunSettings& s) { EXPECT_EQ(s.port, 0u); }},
      {{"-m", "5"},
       [](const RunSettings& s) {
         // Without a colon the count defaults to 1.
         EXPECT_EQ(s.docNumber, 5);
         EXPECT_EQ(s.docCount, 1);
       }},
      {{"-m", ":"},
       [](const RunSettings& s) {
         // Empty halves read as 0.
         EXPECT_EQ(s.docNumber, 0);
         EXPECT_EQ(s.docCount, 0);
       }},
      {{"-m", "2:x:7"},
       [](const RunSettings& s) {
         // The text after the first colon, "x:7", reads as 0.
         EXPECT_EQ(s.docNumber, 2);
         EXPECT_EQ(s.docCount, 0);
       }},
      {{"-z", "-3"}, [](const RunSettings&) { EXPECT_EQ(debugLevel, -3); }},
      {{"-a", ""}, [](const RunSettings& s) { EXPECT_STREQ(s.lookupTarget, "Write"); }},
      {{"-c", "list.txt"}, [](const RunSettings& s) { EXPECT_STREQ(s.blobFile, "@list.txt"); }},
      {{"-r", "Right"}, [](const RunSettings& s) { EXPECT_EQ(s.rotation, kRotateRight); }},
      {{"-r", "left", "-r", "up"},
       [](const RunSettings& s) { EXPECT_EQ(s.rotation, kRotateLeft); }},
      {{"-s", "one", "-s", "two"}, [](const RunSettings& s) { EXPECT_STREQ(s.serverName, "two"); }},
      {{"-l", ""}, [](const RunSettings&) { EXPECT_EQ(logFileName, ""); }},
  };
  // An empty -a gives "Write", -c stores its file behind '@', and -r ignores case while a later
  // unknown word keeps the earlier value. The last -s wins, and an empty -l sets an empty name,
  // not none.
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args).Text());
    // Parsing writes globals such as debugLevel and logFileName, which would otherwise leak into
    // the next case.
    ResetProcessState();
    settings_ = RunSettings{};
    ASSERT_EQ(Parse(c.args), 0);
    c.check(settings_);
  }
}

// Positionals fill server, port, tag file, BLOB file, BLOB type and rotation in that order, and a
// seventh one is not an error. Unlike -y, a positional type name also sets blobType.
TEST_F(OptionsTest, PositionalArgumentsComeLastAndOverrideOptions) {
  ASSERT_EQ(Parse({"-s", "opt", "-o", "1", "-t", "opt.tag", "-b", "opt.bin", "-y", "TIF", "-r",
                   "left", "srv", "5000", "pos.tag", "pos.pdf", "PDF", "rotate_RIGHT", "seventh"}),
            0);
  EXPECT_STREQ(settings_.serverName, "srv");
  EXPECT_EQ(settings_.port, 5000u);
  EXPECT_STREQ(settings_.tagFile, "pos.tag");
  EXPECT_STREQ(settings_.blobFile, "pos.pdf");
  EXPECT_STREQ(settings_.blobTypeName, "PDF");
  EXPECT_EQ(settings_.blobType, 8);
  EXPECT_EQ(settings_.rotation, kRotateRight);

  // Options after the first positional are positionals too; a lone dash is
  // the first of them; a rotation word other than the two keeps the value.
  settings_ = RunSettings{};
  // Here "-" becomes the server and "-n" the port, which reads as 0 and leaves handleMode at 0.
  // The unknown type "X" gives blobType 0, and "rotate_up" keeps left.
  ASSERT_EQ(Parse({"-r", "left", "-", "-n", "t", "b", "X", "rotate_up"}), 0);
  EXPECT_STREQ(settings_.serverName, "-");
  EXPECT_EQ(settings_.port, 0u);
  EXPECT_EQ(handleMode, 0);
  EXPECT_STREQ(settings_.blobTypeName, "X");
  EXPECT_EQ(settings_.blobType, 0);
  EXPECT_EQ(settings_.rotation, kRotateLeft);

  settings_ = RunSettings{};
  // Because "--" is consumed, "-n" becomes the first positional.
  ASSERT_EQ(Parse({"--", "-n"}), 0);
  EXPECT_STREQ(settings_.serverName, "-n");
}

TEST_F(OptionsTest, IniFileThenOptionsThenPositionals) {
  // Ini keys sit under a [DEFAULTS] section.
  const std::string ini =
      dir_.Write("my.ini", "[DEFAULTS]\nPORT=3001\nSERVER=from-ini\nROTATION=right\n");
  ASSERT_EQ(Parse({"-i", ini}), 0);
  EXPECT_EQ(settings_.port, 3001u);
  EXPECT_STREQ(settings_.serverName, "from-ini");

  settings_ = RunSettings{};
  // -o wins over the ini file named after it, and the unknown "up" leaves the ini's right in
  // place.
  ASSERT_EQ(Parse({"-o", "4000", "-i", ini, "-r", "up"}), 0);
  EXPECT_EQ(settings_.port, 4000u);
  EXPECT_EQ(settings_.rotation, kRotateRight);

  settings_ = RunSettings{};
  // The positional port beats both the option and the ini file.
  ASSERT_EQ(Parse({"-o", "4000", "-i", ini, "srv", "5000"}), 0);
  EXPECT_EQ(settings_.port, 5000u);
  EXPECT_STREQ(settings_.serverName, "srv");
}

TEST_F(OptionsTest, TheLastIniOptionWinsAndTheDefaultNameIsSorvenelIni) {
  dir_.Write("sorvenel.ini", "[DEFAULTS]\nUSERNAME=default-file\n");
  const std::string other = dir_.Write("other.ini", "[DEFAULTS]\nUSERNAME=other-file\n");
  // With no -i, the default ini file in the fixture's directory is read.
  ASSERT_EQ(Parse({}), 0);
  EXPECT_STREQ(settings_.userName, "default-file");

  settings_ = RunSettings{};
  // A missing ini file is not an error, and the last -i names the file that is used.
  ASSERT_EQ(Parse({"-i", "missing.ini", "-i", other}), 0);
  EXPECT_STREQ(settings_.userName, "other-file");
}

TEST_F(OptionsTest, UsageErrorsPrintTheErrorLineTwiceThenTheUsageText) {
  // Each fault gives the same output, even after valid options or inside a cluster, and the empty
  // server name shows the positionals after it were never read.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-Q"}, {"-u", "bob", "-Q", "srv"}, {"-:"}, {"-s"}, {"-nvQ"}}) {
    SCOPED_TRACE(Args(args).Text());
    ResetProcessState();
    settings_ = RunSettings{};
    EXPECT_EQ(Parse(args), -1);
    EXPECT_EQ(captured_.err, std::string(kErrorLine) + kErrorLine + kUsage);
    EXPECT_EQ(captured_.out, "");
    EXPECT_EQ(settings_.serverName[0], '\0');  // positionals are not looked at
  }
}

TEST_F(OptionsTest, PrintUsageWritesTheUsageText) {
  int32_t result = 0;
  const Captured c = Capture([&] { result = PrintUsage(); });
  // PrintUsage returns -1, the same value as a usage error from the parse.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(c.err, kUsage);
}

// A value that does not fit its field would be cut, and a cut name acts on
// something else: it is refused as a usage error instead.
TEST_F(OptionsTest, ValuesLongerThanTheirFieldAreUsageErrors) {
  const std::string k1023(1023, 'k');
  const std::string k1024(1024, 'k');
  // Each limit is the field size minus one for the NUL: 1023 for -s, -t, -H and -a, 255 for -g and
  // 31 for -j. -c allows one less because '@' is stored in front. Attached values and positionals
  // are checked too, and positionals are named by argv position and role.
  const struct {
    std::vector<std::string> args;
    const char* message;  // empty when the value fits
  } cases[] = {
      {{"-s", k1023}, ""},
      {{"-s", k1024}, "command line option -s: value longer than 1023 characters\n"},
      {{"-t", k1024}, "command line option -t: value longer than 1023 characters\n"},
      {{"-H", k1024}, "command line option -H: value longer than 1023 characters\n"},
      {{"-a", k1024}, "command line option -a: value longer than 1023 characters\n"},
      {{"-c", std::string(1022, 'c')}, ""},
      {{"-c", k1023}, "command line option -c: value longer than 1022 characters\n"},
      {{"-g", std::string(255, 'g')}, ""},
      {{"-g", std::string(256, 'g')}, "command line option -g: value longer than 255 characters\n"},
      {{"-j", std::string(31, 'j')}, ""},
      {{"-j", std::string(32, 'j')}, "command line option -j: value longer than 31 characters\n"},
      {{"-j" + std::string(32, 'j')}, "command line option -j: value longer than 31 characters\n"},
      {{k1024}, "command line argument 1 (server name): value longer than 1023 characters\n"},
      {{"s", "1", "t", k1024},
       "command line argument 4 (BLOB file): value longer than 1023 characters\n"},
      {{"s", "1", "t", "b", k1024},
       "command line argument 5 (BLOB type): value longer than 1023 characters\n"},
      // Names that are not settings texts have no such limit.
      {{"-l", std::string(5000, 'l')}, ""},
      {{"-i", std::string(5000, 'i')}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Args(c.args).Text().substr(0, 40));
    ResetProcessState();
    settings_ = RunSettings{};
    if (*c.message == '\0') {
      EXPECT_EQ(Parse(c.args), 0);
      EXPECT_EQ(captured_.err, "");
    } else {
      EXPECT_EQ(Parse(c.args), -1);
      // A length refusal prints only its own line and the usage, not the scanner's error lines.
      EXPECT_EQ(captured_.err, std::string(c.message) + kUsage);
    }
  }
}

}  // namespace
