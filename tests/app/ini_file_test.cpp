/*
 * Tests the ini reader on fixture files and on files written for each test. It checks GetIniValue
 * lookups, FindIniSection positioning, and ReadIniDefaults filling a RunSettings from the DEFAULTS
 * section together with the process-wide debugLevel and record log name. Each test runs in
 * AppTest's fresh directory with process state reset, so files and globals set by one test do not
 * reach another. The cases cover line ends, section and key matching, quotes, cutting at
 * kIniLineMax, embedded NUL bytes, values too long for their field, random junk and LOGNAME.
 */
#include "app/ini_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "app_fixture.h"
#include "platform/file.h"
#include "support/capture.h"

namespace {

using std::nullopt;
using std::optional;
using std::string;

class IniFileTest : public AppTest {
 protected:
  // Reads `path` into settings_, capturing both streams.
  Captured ReadDefaults(const string& path) {
    // Capture gives back what was printed to stdout and stderr, so tests can demand silence or
    // exact log lines.
    return Capture([&] { ReadIniDefaults(settings_, path.c_str()); });
  }
  RunSettings settings_{};
};

struct Lookup {
  const char* section;
  const char* key;
  // nullopt expects the key to be absent from the section.
  optional<string> value;
};

void ExpectValues(const string& path, std::initializer_list<Lookup> lookups) {
  // The file is opened in binary mode so carriage returns reach the reader as they are in the
  // file.
  UniqueFile file = OpenFile(path.c_str(), "rb");
  ASSERT_TRUE(file) << path;
  // One open file for every lookup: each reads it again from its start.
  for (const Lookup& l : lookups) {
    EXPECT_EQ(GetIniValue(file.get(), l.section, l.key), l.value) << l.section << "/" << l.key;
  }
}

TEST_F(IniFileTest, LinesEndAtLineFeedCarriageReturnLineFeedOrTheEndOfTheFile) {
  // From the expectations: only a line feed ends a line. A lone carriage return stays in the
  // value, so HIDDEN is part of JOINED's value. One carriage return before a line feed is dropped,
  // and a last line without a line end still counts.
  ExpectValues(Fixture("line_ends.ini"), {
                                             {"DEFAULTS", "CRLF", "one"},
                                             {"DEFAULTS", "LF", "two"},
                                             {"DEFAULTS", "INNER", "a\rb"},
                                             {"DEFAULTS", "DOUBLE", "x\r"},
                                             {"DEFAULTS", "JOINED", "y\rHIDDEN=z"},
                                             {"DEFAULTS", "HIDDEN", nullopt},
                                             {"DEFAULTS", "FINAL", "eof"},
                                         });
}

TEST_F(IniFileTest, TheFirstSectionWhoseNameMatchesWithoutRegardToCaseCounts) {
  const string path = Fixture("sections.ini");
  // Section names match regardless of case but not of spaces: " DEFAULTS " finds a different
  // section than "DEFAULTS". Only the first matching section is searched, so a key in a later one
  // is not found.
  ExpectValues(path, {
                         {"DEFAULTS", "KEY", "first match"},
                         {"Defaults", "LATE", nullopt},
                         {"OTHER", "KEY", "other"},
                         {"other", "ONLY", "other only"},
                         {"DEFAULTS", "ONLY", nullopt},
                         {" DEFAULTS ", "KEY", "spaced header"},
                         {"missing", "KEY", nullopt},
                     });
  UniqueFile file = OpenFile(path.c_str(), "rb");
  // 0 on success, with the file left just after the header line.
  ASSERT_EQ(FindIniSection(file.get(), "defaults"), 0);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, file.get()), nullptr);
  EXPECT_STREQ(line, "KEY=first match\n");  // positioned after the header
  // -1 when no section matches; the next search still succeeds, so it does not depend on where the
  // failed search left the file.
  EXPECT_EQ(FindIniSection(file.get(), "nowhere"), -1);
  EXPECT_EQ(FindIniSection(file.get(), "OTHER"), 0);
}

TEST_F(IniFileTest, KeysCommentsQuotesAndTheFirstOccurrence) {
  // From the expectations: a key's trailing space counts, so "PLAIN " differs from "PLAIN". The
  // value starts right after the first '=' and keeps its leading spaces. A pair of enclosing
  // quotes is removed but a lone opening quote stays. A ';' line is a comment, an empty key is
  // allowed, and the first occurrence of a key wins.
  ExpectValues(Fixture("keys.ini"), {
                                        {"DEFAULTS", "PLAIN", "first"},
                                        {"DEFAULTS", "PLAIN ", " spaced"},
                                        {"DEFAULTS", "Equals", "a=b"},
                                        {"DEFAULTS", "QUOTED", "  two words  "},
                                        {"DEFAULTS", "QUOTE", "\""},
                                        {"DEFAULTS", "EMPTYQUOTES", ""},
                                        {"DEFAULTS", "HALF", "\"open"},
                                        {"DEFAULTS", "EMPTY", ""},
                                        {"DEFAULTS", "PADDED", "  value"},
                                        {"DEFAULTS", "TABBED", "tab"},
                                        {"DEFAULTS", "", "no key"},
                                        {"DEFAULTS", "; PLAIN", nullopt},
                                        {"DEFAULTS", "a line without an equals sign", nullopt},
                                    });
}

TEST_F(IniFileTest, LongLinesAreCutAt2047CharactersAndTheRestIsTheNextLine) {
  // 2047 'A's fill the first piece exactly, so the cut falls just before PORT and "PORT=9" is read
  // as the next line.
  const string exact(kIniLineMax, 'A');
  ExpectValues(dir_.Write("cut.ini", "[DEFAULTS]\n" + exact + "PORT=9\n"),
               {{"DEFAULTS", "PORT", "9"}});
  // One character less: the cut falls inside the key.
  ExpectValues(dir_.Write("cut2.ini", "[DEFAULTS]\n" + exact.substr(1) + "PORT=9\n"),
               {{"DEFAULTS", "PORT", nullopt}, {"DEFAULTS", "ORT", "9"}});
  // A value beyond the first piece is cut with its line.
  const string value(3000, 'v');
  // "LONG=" takes 5 of the 2047 characters, leaving 2042 for the value.
  ExpectValues(dir_.Write("value.ini", "[DEFAULTS]\nLONG=" + value + "\n"),
               {{"DEFAULTS", "LONG", value.substr(0, kIniLineMax - 5)}});
  // Lines of megabytes are read piece by piece.
  const string huge(3 << 20, 'x');
  // Each 3145728-character line is skipped in over 1500 pieces, before and inside the section, and
  // the key after them is still found.
  ExpectValues(dir_.Write("huge.ini", huge + "\n[DEFAULTS]\n" + huge + "\nPORT=7\n"),
               {{"DEFAULTS", "PORT", "7"}});
}

// A NUL ends the line's text as the reader sees it; nothing after it on the
// same line counts, and nothing is read past the line.
TEST_F(IniFileTest, ANulByteEndsTheLineText) {
  // Building the string with an explicit length keeps the embedded NUL bytes that a plain literal
  // would end at.
  const string bytes = string("[DEFAULTS]\nUSERNAME=bob\0junk=1\nSERVER\0=x\n[DEF\0AULTS]\n", 50) +
                       "PORT=\"3001\0\"\n";
  ExpectValues(dir_.Write("nul.ini", bytes), {{"DEFAULTS", "USERNAME", "bob"},
                                              {"DEFAULTS", "junk", nullopt},
                                              {"DEFAULTS", "SERVER", nullopt},
                                              {"DEFAULTS", "PORT", nullopt}});
  // The 23 bytes run through the closing quote and leave out the final line feed; the NUL ends the
  // text before that quote, so the opening quote stays in the value.
  ExpectValues(dir_.Write("nul2.ini", string("[DEFAULTS]\nPORT=\"3001\0\"\n", 23)),
               {{"DEFAULTS", "PORT", "\"3001"}});
}

TEST_F(IniFileTest, ReadIniDefaultsAppliesEveryKey) {
  const Captured c = ReadDefaults(Fixture("defaults.ini"));
  EXPECT_STREQ(settings_.userName, "alice");
  EXPECT_STREQ(settings_.serverName, "archive1");
  EXPECT_STREQ(settings_.password, "pass word");
  EXPECT_EQ(settings_.port, 3001u);
  EXPECT_EQ(settings_.rotation, kRotateLeft);
  EXPECT_EQ(settings_.blobType, 8);
  EXPECT_STREQ(settings_.blobTypeName, "PDF");  // the name the run resolves
  // debugLevel is a process-wide value, not part of settings_.
  EXPECT_EQ(debugLevel, 2);
  EXPECT_STREQ(settings_.source, "scanner7");
  EXPECT_EQ(settings_.docCount, 4);
  EXPECT_FALSE(RecordLogName());
  EXPECT_EQ(c.out + c.err, "");
}

TEST_F(IniFileTest, PresentKeysApplyEvenWhenEmptyAndNumbersReadAsAtoi) {
  // Non-default starting values show which present but empty keys overwrite a value and which
  // leave it as it was.
  settings_.port = 1;
  settings_.rotation = kRotateRight;
  std::strcpy(settings_.userName, "before");
  // The lower-case [defaults] header matches, and 99999999999 does not fit an int32, so it is
  // expected to end at INT32_MAX.
  ReadDefaults(dir_.Write(
      "empty.ini", "[defaults]\nUSERNAME=\nPORT=\nROTATION=\nBLOBTYPE=\nDEBUG=99999999999\n"));
  EXPECT_STREQ(settings_.userName, "");
  EXPECT_EQ(settings_.port, 0u);
  // An empty ROTATION leaves the rotation unchanged, unlike the other empty keys.
  EXPECT_EQ(settings_.rotation, kRotateRight);
  EXPECT_EQ(settings_.blobType, 0);
  EXPECT_EQ(debugLevel, INT32_MAX);
}

TEST_F(IniFileTest, WithoutFileOrSectionOnlyTheTypeNameIsSet) {
  const string noSection = dir_.Write("nosection.ini", "USERNAME=x\n[OTHER]\nUSERNAME=y");
  const string noLineEnd = dir_.Write("noend.ini", "[DEFAULTS]");
  // A missing file, a directory, a file whose keys lie outside DEFAULTS, a header without a line
  // end and an empty file each leave the settings as fresh ones.
  for (const string& path : {dir_.File("missing.ini"), dir_.path().string(), noSection, noLineEnd,
                             dir_.Write("empty.ini", "")}) {
    SCOPED_TRACE(path);
    settings_ = RunSettings{};
    const Captured c = ReadDefaults(path);
    RunSettings expected{};
    // Only the type name differs from fresh settings: it is "PCL" even when nothing is read.
    std::strcpy(expected.blobTypeName, "PCL");
    // Comparing the whole record byte for byte catches a change to any field.
    EXPECT_EQ(std::memcmp(&settings_, &expected, sizeof expected), 0);
    EXPECT_EQ(c.out + c.err, "");
  }
}

// Whether a text field holds its terminator within its capacity.
template <std::size_t N>
bool Terminated(const char (&field)[N]) {
  // Searches all N bytes, so a text that fills its field without a NUL fails.
  return std::memchr(field, '\0', N) != nullptr;
}

// Every text of the settings, after any ini file whatsoever, ends within
// its field: the settings start as bytes that are not NUL (each text empty),
// so a value copied without its terminator would show.
TEST_F(IniFileTest, BinaryJunkLeavesEveryTextTerminatedWithinItsField) {
  // A fixed seed makes the 50 rounds the same on every run.
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    string bytes = "[DEFAULTS]\n";
    const int size = static_cast<int>(random() % 6000);
    for (int i = 0; i < size; ++i) {
      // Mostly the bytes the reader reacts to, sometimes anything at all.
      static const char kSpecial[] = "[]=;\"\r\n\t \0ABCDEFGHIJKLMNOPQRSTUVWXYZ";
      // One byte in four is random and the rest come from kSpecial; its embedded NUL can be drawn,
      // while the - 1 leaves out the array's own terminator.
      bytes += random() % 4 == 0 ? static_cast<char>(random())
                                 : kSpecial[random() % (sizeof kSpecial - 1)];
    }
    // Every byte, numbers included, becomes 'x', and then each text is emptied. Only a text's
    // first byte is then NUL, so a value copied without its terminator would leave none in the
    // field.
    std::memset(&settings_, 'x', sizeof settings_);
    for (char* text :
         {settings_.serverName, settings_.tagFile, settings_.blobFile, settings_.userName,
          settings_.password, settings_.ftsFile, settings_.blobTypeName, settings_.lookupTarget,
          settings_.source, settings_.sid, settings_.relayUrl}) {
      text[0] = '\0';
    }
    ReadDefaults(dir_.Write("junk.ini", bytes));
    // The junk can spell a LOGNAME key, so any record log name it set is dropped before the next
    // round.
    SetRecordLogName(std::nullopt);
    EXPECT_TRUE(Terminated(settings_.serverName) && Terminated(settings_.tagFile) &&
                Terminated(settings_.blobFile) && Terminated(settings_.userName) &&
                Terminated(settings_.password) && Terminated(settings_.ftsFile) &&
                Terminated(settings_.blobTypeName) && Terminated(settings_.lookupTarget) &&
                Terminated(settings_.source) && Terminated(settings_.sid) &&
                Terminated(settings_.relayUrl))
        << "round " << round;
  }
}

// An ini value too long for its field is ignored, not cut: the default or
// the earlier value stays, and one log line says so.
TEST_F(IniFileTest, ValuesLongerThanTheirFieldAreIgnoredWithALogLine) {
  // A non-empty starting value shows that a too-long SERVER is ignored, not cut or emptied.
  std::strcpy(settings_.serverName, "kept");
  // The sizes sit on both sides of each limit: SERVER with 1024 and SOURCE with 256 are one too
  // many, USERNAME and DOCCOUNT with 1023 fit, and PORT has 1024 digits.
  const string path = dir_.Write(
      "long.ini", "[DEFAULTS]\nSERVER=" + string(1024, 's') + "\nUSERNAME=" + string(1023, 'u') +
                      "\nSOURCE=" + string(256, 'g') + "\nPORT=" + string(1023, '1') + "2" +
                      "\nDOCCOUNT=" + string(1023, '0') + "\n");
  const Captured c = ReadDefaults(path);
  EXPECT_STREQ(settings_.serverName, "kept");
  EXPECT_EQ(settings_.userName, string(1023, 'u'));
  EXPECT_STREQ(settings_.source, "");
  // The ignored PORT keeps its starting zero; the DOCCOUNT of 1023 zeros fits and reads as 0.
  EXPECT_EQ(settings_.port, 0u);
  EXPECT_EQ(settings_.docCount, 0);
  // The log follows the order in which the reader handles keys, not the file's order, which puts
  // SOURCE before PORT.
  EXPECT_EQ(c.err,
            "ReadIniDefaults: SERVER value longer than 1023 characters, ignored\n"
            "ReadIniDefaults: PORT value longer than 1023 characters, ignored\n"
            "ReadIniDefaults: SOURCE value longer than 255 characters, ignored\n");
  EXPECT_EQ(c.out, "");

  settings_ = RunSettings{};
  // 255 characters, the most SOURCE holds, are taken whole.
  ReadDefaults(dir_.Write("source.ini", "[DEFAULTS]\nSOURCE=" + string(255, 'g') + "\n"));
  EXPECT_EQ(settings_.source, string(255, 'g'));
}

TEST_F(IniFileTest, LognameNamesTheRecordLogAndCreatesAMissingOne) {
  const string log = dir_.File("record.log");
  // The named file does not exist yet, so reading the ini file creates it.
  ReadDefaults(dir_.Write("a.ini", "[DEFAULTS]\nLOGNAME=" + log + "\n"));
  EXPECT_EQ(RecordLogName(), log);
  const string created = ReadWholeFile(log);
  // A created record log holds exactly one slot of kRecordLogSlotSize bytes.
  ASSERT_EQ(created.size(), kRecordLogSlotSize);
  // Bytes 12 to 15 hold 0x200, least significant byte first.
  EXPECT_EQ(created.substr(12, 4), string("\x00\x02\x00\x00", 4));  // 512 slots

  // An existing file is kept as it is.
  dir_.Write("record.log", "not a record log");
  ReadDefaults(dir_.Write("b.ini", "[DEFAULTS]\nLOGNAME=" + log + "\n"));
  EXPECT_EQ(ReadWholeFile(log), "not a record log");

  // An empty value names nothing; a path that cannot be created is named
  // but receives nothing.
  SetRecordLogName(std::nullopt);
  ReadDefaults(dir_.Write("c.ini", "[DEFAULTS]\nLOGNAME=\n"));
  EXPECT_FALSE(RecordLogName());
  const string unwritable = dir_.File("no/such/dir/record.log");
  const Captured c = ReadDefaults(dir_.Write("d.ini", "[DEFAULTS]\nLOGNAME=" + unwritable + "\n"));
  // The name is kept even though the file cannot be created, and nothing is printed.
  EXPECT_EQ(RecordLogName(), unwritable);
  EXPECT_EQ(c.out + c.err, "");
  ReadDefaults(dir_.Write("e.ini", "[DEFAULTS]\nLOGNAME=" + dir_.path().string() + "\n"));
  EXPECT_EQ(RecordLogName(), dir_.path().string());
}

}  // namespace
