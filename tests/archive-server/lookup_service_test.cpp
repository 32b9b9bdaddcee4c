/*
 * Checks the tag validation report, first directly and then as the lookup message returns it,
 * scrambled under the key the request carried. A configured table replaces the built-in line
 * checks with the field validator's report, and with adds enabled it also decides whether a fast
 * add is stored. Bad table files and unknown validation settings must make ReadAccounts fail, with
 * an error that names the file line.
 */
#include "lookup_service.h"

#include <gtest/gtest.h>

#include <string>

#include "fields/table_file.h"
#include "fields/tag_validation.h"
#include "protocol/entry_layout.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"
#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

std::string Scrambled(std::string bytes, uint32_t key) {
  QvCSScramble(bytes.data(), bytes.size(), key);
  return bytes;
}

// Lines are numbered from 1, with blank lines and lone carriage returns counted but skipped. Only
// a missing colon or an empty name is reported, so "A:" and "B::c" pass.
TEST(ValidationReportTest, EveryNonEmptyLineNeedsANameAndAColon) {
  const struct {
    std::string text;
    std::string report;
  } cases[] = {
      {"Name:Invoice\r\nDate:2024\n\n", "VALID:1:No problems\r\n"},
      {"A:\nB::c", "VALID:1:No problems\r\n"},
      {"", "VALID:1:No problems\r\n"},
      {"Name:x\nno colon here\n:no name\r\n\nOK:1",
       "VALID:0:Tags invalid\r\n2:no colon after a name\r\n3:no name before the colon\r\n"},
      {"\r", "VALID:1:No problems\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidationReport(c.text), c.report) << c.text;
}

class LookupServiceTest : public ArchiveServiceTest {};

TEST_F(LookupServiceTest, TheReportTravelsScrambledUnderTheRequestsKey) {
  Start();
  const uint32_t key = LogOn();
  Caller caller(port_);
  const std::string text = "Name:x\nbad\n";
  // The length word is 12 because the text has 11 characters and Text adds one byte. The answer is
  // a 16-byte head of four words, ending with the report's length, and then the report scrambled
  // under the same kLookupKey.
  caller.Send(Request(key, kLookupMessage, 0,
                      Int(kLookupKey) + Int(12) + Scrambled(Text(text), kLookupKey)));
  const std::string report = "VALID:0:Tags invalid\r\n2:no colon after a name\r\n";
  EXPECT_EQ(caller.Read(16 + report.size()), Int(2) + Int(0) + Int(2) +
                                                 Int(static_cast<int64_t>(report.size())) +
                                                 Scrambled(report, kLookupKey));
}

TEST_F(LookupServiceTest, AConfiguredTableChecksValidationsAndAddsWithTheFieldValidator) {
  const std::string table = dir_.Write("letter.table",
                                       "table Letter\n"
                                       "Subject | | text | 20 | required | | |\n"
                                       "Pages   | | int  |    | range    | 1 | 99 |\n");
  dir_.Write("server.ini",
             "[users]\nalice = secret\n[validation]\ntable = letter.table\n"
             "adds = yes\n");
  Start([&](ServerConfig& c) {
    std::string error;
    ASSERT_TRUE(ReadAccounts(dir_.File("server.ini"), &c.accounts, &error)) << error;
  });
  const uint32_t key = LogOn();
  Caller caller(port_);
  const std::string bad = "Subject:\nPages:0\nColour:blue\n";
  caller.Send(Request(key, kLookupMessage, 0,
                      Int(kLookupKey) + Int(static_cast<int64_t>(bad.size() + 1)) +
                          Scrambled(Text(bad), kLookupKey)));
  // The validator's own report for the table.
  std::string error;
  // The expected report comes from the validator itself, so the test does not hard-code the
  // table's messages. Checking for result 0 makes sure the bad text really fails.
  const TagCheck expected = CheckTagText(*ReadTableFile(table, &error), bad.c_str());
  ASSERT_EQ(expected.result, 0);
  EXPECT_EQ(caller.Read(16 + expected.report.size()),
            Int(2) + Int(0) + Int(2) + Int(static_cast<int64_t>(expected.report.size())) +
                Scrambled(expected.report, kLookupKey));

  // Adds: the invalid tag text stores nothing, the valid one is stored.
  const std::string good = "Subject:Offer\nPages:3\n";
  // Both adds go on one caller, so the refusal leaves the call open. The good add's last word is
  // 1, which shows the refused add stored nothing before it.
  for (const auto& [tag, answer] :
       {std::pair{bad, Int(4) + Int(0)}, std::pair{good, Int(2) + Int(1)}}) {
    std::string entry(kFastAddHeaderSize, '\0');
    WriteFastAddHeader(reinterpret_cast<uint8_t*>(entry.data()), 8, 4,
                       static_cast<uint32_t>(tag.size()));
    caller.Send(Request(key, kFastAddMessage, 1,
                        entry + Scrambled("blob", kEntryKey) + Scrambled(tag, kEntryKey)));
    EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + answer) << tag;
  }
}

TEST(ValidationConfigTest, ABadTableOrSettingIsAnErrorOfTheConfigFile) {
  TempDir dir;
  dir.Write("bad.table", "table Letter\nPages | | int | | range | 5 | 1 |\n");
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"[validation]\ntable = bad.table\n", ":2: table file: "},
      {"[validation]\ntable = absent.table\n", ":2: table file: "},
      {"[validation]\nadds = maybe\n", ":2: adds takes yes or no"},
      {"[validation]\nlabels = yes\n", ":2: unknown setting labels in [validation]"},
  };
  for (const auto& c : cases) {
    ServerAccounts accounts;
    std::string error;
    EXPECT_FALSE(ReadAccounts(dir.Write("server.ini", c.text), &accounts, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace

}  // namespace qvcs::archive_server
