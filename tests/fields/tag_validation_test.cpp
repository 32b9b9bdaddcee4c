/*
 * Checks tag validation, in which text made of "name:value" lines is checked against a table's
 * fields and ranges to give a verdict and a report. A fixture builds one table covering each field
 * type plus an unknown type 16. It runs ValidateTagsWithOptions with Capture collecting the log
 * and confirms the input text is left as it was. The report is either the single line "VALID:1:No
 * problems" or a "VALID:0" header followed by one "name:message" line per failure, and each
 * failure is also logged. ValidateFieldValue appends to a report and a flag shared across calls,
 * and CheckTagText runs the whole check with a table's own ranges.
 */
#include "fields/tag_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fields/table_builder.h"
#include "support/capture.h"

namespace {

constexpr char kValid[] = "VALID:1:No problems";
constexpr char kInvalid[] = "VALID:0:Tags invalid\r\n";

// Each helper fills FieldRange in its order: integer min and max first, then real min and max.
// Dates narrows its seconds to the int32 integer bounds.
FieldRange Ints(int32_t low, int32_t high) { return {low, high, 0, 0}; }
FieldRange Reals(double low, double high) { return {0, 0, low, high}; }
FieldRange Dates(int64_t low, int64_t high) {
  return {static_cast<int32_t>(low), static_cast<int32_t>(high), 0, 0};
}

class TagValidationTest : public ::testing::Test {
 protected:
  // Title is required, with maxLength 10 and a label. Serial's range 0..0 never applies to type
  // 12. Code is type 9 text whose range 2..5 bounds its length. Name is type 15 with maxLength 3.
  TagValidationTest()
      : table_(MakeTable("Docs", {{"Title", 9, 10, kFieldRequired, {}, "Document title"},
                                  {"Pages", 1},
                                  {"Small", 1, 0, kFieldRangeBound, Ints(-10, 10)},
                                  {"Count", 5, 0, kFieldRangeBound, Ints(0, 100)},
                                  {"Serial", 12, 0, kFieldRangeBound, Ints(0, 0)},
                                  {"Ratio", 8, 0, kFieldRangeBound, Reals(0, 1)},
                                  {"Amount", 13, 0, kFieldRangeBound, Reals(0, 10)},
                                  {"Issued", 10},
                                  {"Period", 10, 0, kFieldRangeBound,
                                   Dates(UtcSeconds(2020, 1, 1), UtcSeconds(2020, 12, 31))},
                                  {"Name", 15, 3},
                                  {"Code", 9, 10, kFieldRangeBound, Ints(2, 5)},
                                  {"Stamp", 11},
                                  {"Odd", 16}})) {}

  // Validates `text`, checks that it is left as it was, and gives the
  // result; the report is in report_ and the log in log_.
  int32_t Validate(const std::string& text, int32_t useLabels = 0, int32_t checkDates = 0) {
    const std::string before = text;
    // The -2 preset lies outside the 1, 0 and -1 results the tests expect, so a call that never
    // ran stands out.
    int32_t result = -2;
    log_ = Capture([&] {
             result = ValidateTagsWithOptions(table_.get(), table_->ranges.data(), text.c_str(),
                                              &report_, useLabels, checkDates);
           }).err;
    EXPECT_EQ(text, before);
    return result;
  }

  std::unique_ptr<TableDefinition> table_;
  std::string report_;
  std::string log_;
};

TEST_F(TagValidationTest, AValidTextGetsTheOneLineVerdictWithoutALineEnd) {
  EXPECT_EQ(Validate("Title:Report\nPages:12"), 1);
  EXPECT_EQ(report_, kValid);
  EXPECT_EQ(log_, "");
  // Carriage returns before line feeds, lines without a colon, blanks
  // around integers.
  EXPECT_EQ(Validate("Title:Report\r\nnot a tag line\r\n\r\nPages: 12 \t\r\n"), 1);
  EXPECT_EQ(report_, kValid);
}

// "Annual report" has 13 characters against Title's maxLength of 10. Failures appear in line
// order, unknown names included, and each log line names the table as well as the field.
TEST_F(TagValidationTest, EachFailureIsOneReportLineAndOneLogLine) {
  EXPECT_EQ(Validate("Title:Annual report\nPages:12"), 0);
  EXPECT_EQ(report_, std::string(kInvalid) + "Title:Value is longer than maximum length\r\n");
  EXPECT_EQ(log_, "AddValidateFailMessage:Docs:Title:Value is longer than maximum length\n");

  EXPECT_EQ(Validate("Title:Report\r\nColour:red\r\nPages:12a\r\n"), 0);
  EXPECT_EQ(report_, std::string(kInvalid) +
                         "Colour:Field does not exist\r\n"
                         "Pages:Not an integer\r\n");
  EXPECT_EQ(log_,
            "AddValidateFailMessage:Docs:Colour:Field does not exist\n"
            "AddValidateFailMessage:Docs:Pages:Not an integer\n");
}

// Presence follows the field's last line: "Title:x" then "Title:" fails, while "Title:" then
// "Title:again" passes. A value made only of blanks also counts as absent.
TEST_F(TagValidationTest, ARequiredFieldNeedsALineWithANonBlankValue) {
  const std::string missing = std::string(kInvalid) + "Title:Required but not present\r\n";
  for (const char* text :
       {"Pages:12", "Title:\nPages:12", "Title: \t\r\n", "Title:x\nTitle:", ""}) {
    EXPECT_EQ(Validate(text), 0) << text;
    EXPECT_EQ(report_, missing) << text;
  }
  // Reported after the lines, in field order, by name whatever the options.
  EXPECT_EQ(Validate("Colour:red\nPages:x", 1, 1), 0);
  EXPECT_EQ(report_, std::string(kInvalid) +
                         "Colour:Field does not exist\r\n"
                         "Pages:Not an integer\r\n"
                         "Title:Required but not present\r\n");
  EXPECT_EQ(Validate("Title:\nTitle:again"), 1);
}

// Integers: a blank value or a lone '-' passes, while a '+', an inner space or a value beyond 32
// bits fails. Reals allow a small tolerance at the bound (1.0000005 passes, 1.00001 fails), and
// NaN fails the range. Dates off the calendar are normalised rather than refused. Code's "a" fails
// because its length of 1 is below 2.
TEST_F(TagValidationTest, ValuesAreCheckedByTheirFieldsType) {
  const struct {
    const char* line;
    const char* failure;  // "" for a valid value
  } cases[] = {
      {"Pages:", ""},
      {"Pages:-", ""},
      {"Pages:-2147483648", ""},
      {"Pages:12345678901", "Pages:Not an integer"},
      {"Pages:1 2", "Pages:Not an integer"},
      {"Pages:+1", "Pages:Not an integer"},
      {"Small:-5", ""},
      {"Small:5", ""},
      {"Small:11", "Small:Value out of min/max range"},
      {"Small:-11", "Small:Value out of min/max range"},
      {"Count:100", ""},
      {"Count:-1", "Count:Value out of min/max range"},  // 4294967295 unsigned
      {"Serial:4000000000", ""},                         // never range-bound
      {"Ratio:", ""},
      {"Ratio:1.0000005", ""},
      {"Ratio:1.00001", "Ratio:Value out of min/max range"},
      {"Ratio:0.5 \t", ""},
      {"Ratio:1e-3", ""},
      {"Ratio:0.5x", "Ratio:Not a floating point number"},
      {"Ratio:abc", "Ratio:Not a floating point number"},
      {"Ratio:nan", "Ratio:Value out of min/max range"},
      {"Amount:9.99", ""},
      {"Amount:10.5", "Amount:Value out of min/max range"},
      {"Issued:", ""},
      {"Issued:29/02/2024", ""},
      {"Issued:31/02/2020", ""},  // stands for 2 March
      {"Issued:01/00/2020", ""},  // stands for 1 December 2019
      {"Issued:010124", ""},
      {"Issued:2024-01-02", "Issued:Invalid date"},
      {"Issued:01/01/1950", "Issued:Invalid date"},  // before 1970
      {"Issued:00/01/1970", "Issued:Invalid date"},  // 31/12/1969
      {"Issued:07/02/2106", ""},                     // the last day a date field holds
      {"Issued:08/02/2106", "Issued:Invalid date"},
      {"Period:15/06/2020", ""},
      {"Period:01/01/2021", "Period:Value out of min/max range"},
      {"Name:\xc3\xa9\xe2\x82\xac"
       "a",
       ""},
      {"Name:abcd", "Name:Value is longer than maximum length"},
      {"Name:a\xff", "Name:Value is not valid UTF-8: (61 FF 00 )"},
      {"Code:abc", ""},
      {"Code:a", "Code:Value out of min/max range"},
      {"Code:abcdefghijk", "Code:Value is longer than maximum length"},
      {"Stamp:01/01/2024", "Stamp:Field type unknown or unsupported"},
      {"Odd:1", "Odd:Field type unknown or unsupported"},
  };
  // Title:T is prepended so that the required Title never adds a line of its own.
  for (const auto& c : cases) {
    const int32_t result = Validate(std::string("Title:T\n") + c.line);
    if (*c.failure == '\0') {
      EXPECT_EQ(result, 1) << c.line;
      EXPECT_EQ(report_, kValid) << c.line;
    } else {
      EXPECT_EQ(result, 0) << c.line;
      EXPECT_EQ(report_, std::string(kInvalid) + c.failure + "\r\n") << c.line;
    }
  }
}

// The value is 70 'a's and then one bad byte. Only the first 60 bytes are dumped, so neither the
// bad byte nor the closing 00 seen in the short case appears.
TEST_F(TagValidationTest, TheUtf8MessageShowsAtMostTheFirst60Bytes) {
  const std::string value = std::string(70, 'a') + "\xff";
  EXPECT_EQ(Validate("Title:T\nName:" + value), 0);
  std::string dump;
  for (int i = 0; i < 60; ++i) dump += "61 ";
  EXPECT_EQ(report_, std::string(kInvalid) + "Name:Value is not valid UTF-8: (" + dump + ")\r\n");
}

// With checkDates set, a day or month that normalising would move is refused with its own message.
// A date before 1970 still gets the general "Invalid date".
TEST_F(TagValidationTest, TheDateOptionRefusesDatesThatNormalisingMoves) {
  const struct {
    const char* line;
    const char* failure;
  } cases[] = {
      {"Issued:29/02/2024", ""},
      {"Issued:31/02/2020", "Issued:Day of the month is invalid"},
      {"Issued:00/03/2020", "Issued:Day of the month is invalid"},
      {"Issued:01/13/2020", "Issued:Month is invalid"},
      {"Issued:01/00/2020", "Issued:Month is invalid"},
      {"Issued:01/01/1950", "Issued:Invalid date"},
  };
  for (const auto& c : cases) {
    const int32_t result = Validate(std::string("Title:T\n") + c.line, 0, 1);
    EXPECT_EQ(result, *c.failure == '\0' ? 1 : 0) << c.line;
    EXPECT_EQ(report_, *c.failure == '\0' ? kValid : std::string(kInvalid) + c.failure + "\r\n");
  }
}

// The label replaces the name in the log line as well.
TEST_F(TagValidationTest, TheLabelOptionNamesValuesByLabel) {
  EXPECT_EQ(Validate("Title:Annual report\nPages:x", 1), 0);
  EXPECT_EQ(report_, std::string(kInvalid) +
                         "Document title:Value is longer than maximum length\r\n"
                         "Pages:Not an integer\r\n");  // no label: the name
  EXPECT_EQ(log_,
            "AddValidateFailMessage:Docs:Document title:Value is longer than maximum length\n"
            "AddValidateFailMessage:Docs:Pages:Not an integer\n");
}

// The 1000 unknown-field lines overflow the report. It keeps its header, ends on a whole line,
// stays within kTagReportMax and comes within 40 characters of it, while the verdict is still 0.
TEST_F(TagValidationTest, TheReportStopsShortOf10000CharactersButKeepsItsVerdict) {
  std::string text = "Title:T\n";
  for (int i = 0; i < 1000; ++i) text += "Unknown" + std::to_string(i) + ":x\n";
  EXPECT_EQ(Validate(text), 0);
  EXPECT_LE(report_.size(), kTagReportMax);
  EXPECT_GT(report_.size(), kTagReportMax - 40);
  EXPECT_EQ(report_.rfind(kInvalid, 0), 0u);
  EXPECT_EQ(report_.substr(report_.size() - 2), "\r\n");
  // Every failure is logged, also those the report could not take.
  EXPECT_EQ(std::count(log_.begin(), log_.end(), '\n'), 1000);
}

// Any null argument gives -1 before the report is written.
TEST_F(TagValidationTest, AbsentArgumentsLeaveTheReportUntouched) {
  std::string report = "untouched";
  EXPECT_EQ(ValidateTags(nullptr, table_->ranges.data(), "Title:T", &report), -1);
  EXPECT_EQ(ValidateTags(table_.get(), nullptr, "Title:T", &report), -1);
  EXPECT_EQ(ValidateTags(table_.get(), table_->ranges.data(), nullptr, &report), -1);
  EXPECT_EQ(ValidateTags(table_.get(), table_->ranges.data(), "Title:T", nullptr), -1);
  EXPECT_EQ(report, "untouched");
  EXPECT_EQ(ValidateTags(table_.get(), table_->ranges.data(), "Title:T", &report), 1);
  EXPECT_EQ(report, kValid);
}

// F1400 lies beyond the first thousand fields, yet its required failure is still reported and then
// cleared by a value, so presence is tracked for every field.
TEST(TagValidation, TablesOfMoreThanAThousandFieldsAreMarkedWhole) {
  std::vector<TestField> fields;
  std::vector<std::string> names;
  // All names are built before any c_str() is taken. Growing names while taking pointers could
  // move the strings and leave the TestField names dangling.
  for (int i = 0; i < 1500; ++i) names.push_back("F" + std::to_string(i));
  for (const std::string& name : names) fields.push_back({name.c_str(), 1});
  fields[1400].flags = kFieldRequired;
  const auto table = MakeTable("Wide", fields);
  std::string report;
  Capture([&] { EXPECT_EQ(ValidateTags(table.get(), table->ranges.data(), "F1:1", &report), 0); });
  EXPECT_EQ(report, std::string(kInvalid) + "F1400:Required but not present\r\n");
  EXPECT_EQ(ValidateTags(table.get(), table->ranges.data(), "F1400:1", &report), 1);
}

// The fixture's table and report_ are reused. ValidateFieldValue appends to report_ and sets
// failed_ to 1 on a failure.
class ValidateFieldValueTest : public TagValidationTest {
 protected:
  // Checks `value` of field `name` in `mode` with a fresh report.
  int32_t Check(const char* name, const char* value, int32_t mode) {
    report_.clear();
    failed_ = 0;
    int32_t result = -2;
    Capture([&] {
      result = ValidateFieldValue(table_.get(), table_->ranges.data(),
                                  FindField(table_.get(), name), value, mode, &report_, &failed_);
    });
    return result;
  }
  int32_t failed_ = 0;
};

// The mode matters only for a blank value. Need and Text are required and Opt is not. A blank
// integer reads as 0, outside 1..9, and a blank text has length 0, outside 1..5. On success the
// report stays empty, since no "VALID:1" line is written here.
TEST_F(ValidateFieldValueTest, ModesDecideWhatABlankValueMeans) {
  auto table = MakeTable("Docs", {{"Need", 1, 0, kFieldRequired | kFieldRangeBound, Ints(1, 9)},
                                  {"Opt", 1, 0, kFieldRangeBound, Ints(1, 9)},
                                  {"Text", 9, 5, kFieldRequired | kFieldRangeBound, Ints(1, 5)}});
  table_ = std::move(table);
  const struct {
    const char* field;
    int32_t mode;
    int32_t result;
    const char* failure;
  } cases[] = {
      {"Need", kCheckBlankValid, 1, ""},
      {"Need", kCheckRequired, 0, "Need:Required but not present"},
      {"Need", kCheckRequiredThenBlankValid, 0, "Need:Required but not present"},
      // A blank integer is checked as one in mode 1 only (it reads as 0).
      {"Opt", kCheckBlankValid, 1, ""},
      {"Opt", kCheckRequired, 0, "Opt:Value out of min/max range"},
      {"Opt", kCheckRequiredThenBlankValid, 1, ""},
      // The required failure ends the check: one line, not a range line too.
      {"Text", kCheckRequiredThenBlankValid, 0, "Text:Required but not present"},
      {"Text", kCheckBlankValid, 0, "Text:Value out of min/max range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(c.field, "", c.mode), c.result) << c.field << " mode " << c.mode;
    EXPECT_EQ(report_, *c.failure == '\0' ? "" : std::string(kInvalid) + c.failure + "\r\n")
        << c.field << " mode " << c.mode;
    // In these cases failed_ is 0 after a success and 1 after any failure.
    EXPECT_EQ(failed_, c.result == 1 ? 0 : 1);
  }
}

// Without the required stop, Code's 11-character value fails both its maxLength of 10 and its
// length range of 2..5. Title has no range, so it gets only the length line.
TEST_F(ValidateFieldValueTest, ATooLongTextIsStillRangeCheckedWithoutTheStop) {
  EXPECT_EQ(Check("Code", "abcdefghijk", kCheckBlankValid), 0);
  EXPECT_EQ(report_, std::string(kInvalid) +
                         "Code:Value is longer than maximum length\r\n"
                         "Code:Value out of min/max range\r\n");
  EXPECT_EQ(Check("Title", "Annual report", kCheckBlankValid), 0);
  EXPECT_EQ(report_, std::string(kInvalid) + "Title:Value is longer than maximum length\r\n");
}

// kInvalid has 22 characters, so the report is kTagReportMax - 8 long, and the 22-character line
// "Pages:Not an integer\r\n" for field 1 cannot fit. The result is still 0.
TEST_F(ValidateFieldValueTest, AFailedValueGivesZeroAlsoWhenTheFullReportDropsItsLine) {
  report_ = std::string(kInvalid) + std::string(kTagReportMax - 30, 'x');
  failed_ = 1;
  const std::string full = report_;
  Capture([&] {
    EXPECT_EQ(
        ValidateFieldValue(table_.get(), table_->ranges.data(), 1, "x", 0, &report_, &failed_), 0);
  });
  EXPECT_EQ(report_, full);
  EXPECT_EQ(failed_, 1);
}

// Unlike ValidateTags, these calls return 0, not -1, for an out-of-range index or for a null
// ranges, value or failed pointer.
TEST_F(ValidateFieldValueTest, AbsentArgumentsAddNothing) {
  EXPECT_EQ(Check("Pages", "12", 0), 1);
  EXPECT_EQ(ValidateFieldValue(table_.get(), table_->ranges.data(), 99, "x", 0, &report_, &failed_),
            0);
  EXPECT_EQ(ValidateFieldValue(table_.get(), nullptr, 1, "x", 0, &report_, &failed_), 0);
  EXPECT_EQ(
      ValidateFieldValue(table_.get(), table_->ranges.data(), 1, nullptr, 0, &report_, &failed_),
      0);
  EXPECT_EQ(ValidateFieldValue(table_.get(), table_->ranges.data(), 1, "x", 0, &report_, nullptr),
            0);
  EXPECT_EQ(report_, "");
  EXPECT_EQ(failed_, 0);
}

// CheckTagText gives a TagCheck with both result and report. A table with no fields reports every
// name as unknown, and null text gives -1.
TEST(CheckTagText, ValidatesAgainstTheTablesOwnRangesOrNone) {
  auto table = MakeTable("Docs", {{"Small", 1, 0, kFieldRangeBound, Ints(-10, 10)}});
  EXPECT_EQ(CheckTagText(*table, "Small:5").result, 1);
  TagCheck check;
  Capture([&] { check = CheckTagText(*table, "Small:50"); });
  EXPECT_EQ(check.result, 0);
  EXPECT_EQ(check.report, std::string(kInvalid) + "Small:Value out of min/max range\r\n");

  // Without ranges every bound is 0..0.
  table->ranges.clear();
  EXPECT_EQ(CheckTagText(*table, "Small:0").report, kValid);
  Capture([&] { EXPECT_EQ(CheckTagText(*table, "Small:1").result, 0); });
  EXPECT_EQ(CheckTagText(*table, nullptr).result, -1);

  const auto empty = CreateTableDefinitionWithRanges(0);
  Capture([&] { check = CheckTagText(*empty, "A:1"); });
  EXPECT_EQ(check.report, std::string(kInvalid) + "A:Field does not exist\r\n");
}

}  // namespace
