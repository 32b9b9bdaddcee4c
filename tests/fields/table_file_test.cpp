/*
 * Checks the parser that turns table text into a TableDefinition, and the file reader built on it.
 * The text holds comments and blank lines, one "table NAME" line, then one '|'-separated line per
 * field. From these the parser derives each field's type, size, offset, flags and range bounds.
 * Every refusal comes back as one error string that starts with the origin and, when a single line
 * is at fault, that line's number.
 */
#include "fields/table_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fields/table_builder.h"
#include "support/temp_dir.h"

namespace {

// The parser accepts CRLF line ends, padding around cells, leading blanks before a name, type
// words in any case or as numbers, and flags separated by a comma or a space.
constexpr char kTable[] =
    "# A comment, then a blank line.\r\n"
    "\r\n"
    "table Letters\r\n"
    "# name   | label      | type | max length | flags          | min        | max        | "
    "description\r\n"
    "Subject  |            | utf8 | 60         | required       |            |            | "
    "What it is about\r\n"
    "Sent     | Date sent  | date |            | required,range | 01/01/2000 | 31/12/2037 |\r\n"
    "Pages    |            | uint |            | range          | 1          | 4294967295 |\r\n"
    "Ref      |            | 14   | 12         |                |            |            |\r\n"
    "  Weight | Weight, kg | REAL |            | range required | 0          | 30.5       |\r\n"
    "Serial   |            | 12   |            |                |            |            |\r\n";

TEST(ParseTableText, ReadsTheTableWithSizesOffsetsFlagsAndRanges) {
  std::string error;
  const auto table = ParseTableText(kTable, "letters.table", &error);
  ASSERT_NE(table, nullptr) << error;
  EXPECT_STREQ(table->name, "Letters");
  ASSERT_EQ(table->fieldCount, 6);
  ASSERT_EQ(table->ranges.size(), 6u);

  // Sizes follow from the type: utf8 with max length 60 takes 4 × 60 + 1 = 241 bytes, date and
  // real take 8, uint and type 12 take 4, and type 14 with max length 12 takes 13. The offsets are
  // running sums: 241, 249, 253, 266, 274.
  const struct {
    const char* name;
    const char* label;
    uint32_t type;
    int32_t maxLength, size, offset;
    uint32_t flags;
  } fields[] = {
      {"Subject", "", 15, 60, 241, 0, kFieldRequired},
      {"Sent", "Date sent", 10, 0, 8, 241, kFieldRequired | kFieldRangeBound},
      {"Pages", "", 5, 0, 4, 249, kFieldRangeBound},
      {"Ref", "", 14, 12, 13, 253, 0},
      {"Weight", "Weight, kg", 8, 0, 8, 266, kFieldRequired | kFieldRangeBound},
      {"Serial", "", 12, 0, 4, 274, 0},
  };
  for (int i = 0; i < 6; ++i) {
    const FieldDefinition& f = table->fields[static_cast<std::size_t>(i)];
    EXPECT_STREQ(f.name, fields[i].name);
    EXPECT_STREQ(f.label, fields[i].label);
    EXPECT_EQ(f.FieldType, fields[i].type) << f.name;
    EXPECT_EQ(f.maxLength, fields[i].maxLength) << f.name;
    EXPECT_EQ(f.size, fields[i].size) << f.name;
    EXPECT_EQ(f.offset, fields[i].offset) << f.name;
    EXPECT_EQ(f.offset, FieldOffset(table.get(), nullptr, i));
    EXPECT_EQ(f.flags, fields[i].flags) << f.name;
  }
  EXPECT_STREQ(table->fields[0].description, "What it is about");
  // Date bounds are read as day/month/year and stored as UTC seconds at midnight.
  EXPECT_EQ(table->ranges[1].minInt, UtcSeconds(2000, 1, 1));
  EXPECT_EQ(table->ranges[1].maxInt, UtcSeconds(2037, 12, 31));
  EXPECT_EQ(table->ranges[2].minInt, 1);
  // The uint bound 4294967295 is stored in the signed maxInt and reads back unchanged only through
  // the uint32 cast.
  EXPECT_EQ(static_cast<uint32_t>(table->ranges[2].maxInt), 4294967295u);
  EXPECT_EQ(table->ranges[4].maxReal, 30.5);
}

TEST(ParseTableText, NamesTheOriginAndLineOfWhatIsWrong) {
  const std::string head = "table T\n";
  // Duplicates are found ignoring case, so "A" followed by "a" fails. The NUL case uses the
  // length-taking string constructor with 19, the byte count of the field line including its '\0'
  // and '\n'. Without that length the text would end at the NUL and never reach the parser's NUL
  // check.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "t.table: no \"table NAME\" line"},
      {"# only a comment\n", "t.table: no \"table NAME\" line"},
      {"A | | int | | | |\n", "t.table:1: expected \"table NAME\" before the fields"},
      {"table 2024\n",
       "t.table:1: \"2024\" is not a table name (a letter, then letters, digits and '_', at most "
       "127 characters)"},
      {"table " + std::string(128, 'T') + "\n",
       "t.table:1: \"" + std::string(128, 'T') +
           "\" is not a table name (a letter, then letters, digits and '_', at most 127 "
           "characters)"},
      {"table T\n", "t.table:1: table T has no fields"},
      {head + "A | | int | | |\n",
       "t.table:2: a field takes 7 or 8 cells separated by '|' (name, label, type, max length, "
       "flags, min, max, description), not 6"},
      {head + "A:B | | int | | | |\n",
       "t.table:2: \"A:B\" is not a field name (1 to 127 characters, no ':')"},
      {head + " | | int | | | |\n",
       "t.table:2: \"\" is not a field name (1 to 127 characters, no ':')"},
      {head + "A | | int | | | |\n\na | | int | | | |\n",
       "t.table:4: field a appears twice (names are matched ignoring case)"},
      {head + "A | " + std::string(128, 'L') + " | int | | | |\n",
       "t.table:2: the label of field A is longer than 127 characters"},
      {head + "A | | int | | | | | " + std::string(256, 'D') + "\n",
       "t.table:2: the description of field A is longer than 255 characters"},
      {head + "A | | integer | | | |\n",
       "t.table:2: field A: \"integer\" is not a type (1 to 15, int, uint, real, text, date, fixed "
       "or utf8)"},
      {head + "A | | 16 | | | |\n",
       "t.table:2: field A: \"16\" is not a type (1 to 15, int, uint, real, text, date, fixed or "
       "utf8)"},
      {head + "A | | text | | | |\n", "t.table:2: text field A needs a max length"},
      {head + "A | | text | 1048577 | | |\n",
       "t.table:2: field A: max length \"1048577\" is not a number from 0 to 1048576"},
      {head + "A | | int | | mandatory | |\n",
       "t.table:2: field A: unknown flag \"mandatory\" (required, range)"},
      {head + "A | | int | | | 1 | 2\n",
       "t.table:2: field A has min or max but not the flag \"range\""},
      {head + "A | | int | | range | 1 |\n",
       "t.table:2: field A: \"range\" needs both min and max"},
      {head + "A | | 12 | | range | 1 | 2\n", "t.table:2: field A: type 12 is never range-checked"},
      {head + "A | | int | | range | 1 | 2147483648\n",
       "t.table:2: field A: bound \"2147483648\" is not an integer from -2147483648 to "
       "2147483647"},
      {head + "A | | uint | | range | -1 | 2\n",
       "t.table:2: field A: bound \"-1\" is not an integer from 0 to 4294967295"},
      {head + "A | | text | 5 | range | 1 | x\n",
       "t.table:2: field A: bound \"x\" is not a length from 0 to 2147483647"},
      {head + "A | | date | | range | 01/01/2000 | 20/01/2038\n",
       "t.table:2: field A: bound \"20/01/2038\" is not a date (day/month/year) up to 19/01/2038"},
      {head + "A | | real | | range | 0 | inf\n",
       "t.table:2: field A: min and max must be numbers"},
      {head + "A | | int | | range | 5 | 1\n", "t.table:2: field A: min is above max"},
      {head + "A | | fixed | | range | 5 | 1\n", "t.table:2: field A: min is above max"},
      {head + std::string("A | | int | | | |\0\n", 19),
       "t.table: holds a NUL byte; a table file is text"},
  };
  // For each of these errors the result must also be nullptr, so a set error never comes with a
  // table.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseTableText(c.text, "t.table", &error), nullptr) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// ReadTableFile starts its error with the path and "cannot read:", then adds the system's message.
// A missing file and a directory both fail this way.
TEST(ReadTableFile, ReadsAFileOrSaysWhyNot) {
  TempDir dir;
  const std::string path = dir.Write("letters.table", kTable);
  std::string error;
  const auto table = ReadTableFile(path, &error);
  ASSERT_NE(table, nullptr) << error;
  EXPECT_EQ(table->fieldCount, 6);

  EXPECT_EQ(ReadTableFile(dir.File("none.table"), &error), nullptr);
  EXPECT_EQ(error, dir.File("none.table") + ": cannot read: No such file or directory");
  EXPECT_EQ(ReadTableFile(dir.path().string(), &error), nullptr);
  EXPECT_EQ(error, dir.path().string() + ": cannot read: Is a directory");
  // This line has six cells instead of seven or eight. The error pointer may be null, and the call
  // still fails with nullptr.
  const std::string bad = dir.Write("bad.table", "table T\nA | | int | | |\n");
  EXPECT_EQ(ReadTableFile(bad, nullptr), nullptr);
}

}  // namespace
