/*
 * Exercises the field accessors that read and write one row buffer through a TableDefinition's
 * field list. The fixture builds a table holding one field for each tested type code, with a row
 * from RowFor, and sets fields from text while capturing what they log to standard error. The
 * tests set each type from text and read it back, check that refusals log exactly one line and
 * leave every row byte as it was, that text fields stay inside their size, and how numbers, dates
 * and raw bytes are read. The string-list setter and the cut of very long log messages are checked
 * last.
 */
#include "fields/field_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/logging/log.h"
#include "fields/table_builder.h"
#include "support/capture.h"

namespace {

using namespace std::string_literals;

class FieldValuesTest : public ::testing::Test {
 protected:
  // Each entry is a name, a type code and, for the text kinds, a maximum length: the logs below
  // show Text cut at 10, while Strict refuses past 5 and Utf8 past 3.
  FieldValuesTest()
      : table_(MakeTable("Docs", {{"Signed", 1},
                                  {"Unsigned", 5},
                                  {"Counter", 12},
                                  {"Real", 8},
                                  {"Text", 9, 10},
                                  {"Date", 10},
                                  {"Fixed", 13},
                                  {"Strict", 14, 5},
                                  {"Utf8", 15, 3},
                                  {"ReadOnly", 11},
                                  {"Odd", 16}})),
        row_(RowFor(*table_)) {}

  int32_t Index(const char* name) const { return FindField(table_.get(), name); }

  // Sets the field from `text` (its log on standard error kept in err_).
  int32_t Set(const char* name, const std::string& text) {
    int32_t result = 0;
    // Capture's lambda returns nothing, so the setter's result is handed out through the reference
    // capture.
    err_ = Capture([&] {
             result = SetFieldFromText(table_.get(), name, row_.data(), text.c_str());
           }).err;
    return result;
  }

  std::string Text(const char* name) {
    char buffer[1024];
    // A negative return fails the test here; the buffer's contents are returned whatever the call
    // wrote.
    EXPECT_GE(GetFieldAsText(table_.get(), Index(name), row_.data(), buffer, sizeof buffer), 0);
    return buffer;
  }

  std::unique_ptr<TableDefinition> table_;
  std::vector<uint8_t> row_;
  std::string err_;
};

TEST_F(FieldValuesTest, EveryTypeIsSetFromTextAndReadBack) {
  // "99999999999" saturates at 2147483647, "-1" in the unsigned field wraps to 4294967295, "abc"
  // reads as 0 and "-7x" keeps its leading number; the lowercase "signed" still finds the field.
  const struct {
    const char* field;
    const char* text;
    const char* readBack;
  } cases[] = {
      {"Signed", "42", "42"},
      {"signed", "-7x", "-7"},
      {"Signed", "99999999999", "2147483647"},
      {"Signed", "abc", "0"},
      {"Unsigned", "-1", "4294967295"},
      {"Unsigned", "4294967296", "4294967295"},
      {"Counter", "12", "12"},
      {"Real", "3.25", "3.25"},
      {"Real", "1e300", "1E+300"},
      {"Real", "1234567890123.5", "1.23456789012E+12"},
      {"Text", "hello", "hello"},
      {"Text", "", ""},
      {"Date", "29/02/2024", "29/02/2024"},
      {"Date", "1/2/24", "01/02/2024"},
      {"Date", "07/02/2106", "07/02/2106"},
      {"Date", "", "01/01/1970"},
      {"Fixed", "12.34", "12.34"},
      {"Fixed", "-0.5", "-0.50"},
      {"Fixed", "1.005", "1.00"},
      {"Fixed", "21474836.47", "21474836.47"},
      {"Strict", "abcde", "abcde"},
      {"Utf8",
       "\xc3\xa9\xe2\x82\xac"
       "a",
       "\xc3\xa9\xe2\x82\xac"
       "a"},
  };
  // Reals read back with twelve significant digits, so 1234567890123.5 becomes 1.23456789012E+12;
  // an empty date reads as 01/01/1970, count zero, and 07/02/2106 is accepted as the last day 32
  // bits of seconds hold.
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.field, c.text), 0) << c.field << " " << c.text;
    EXPECT_EQ(Text(c.field), c.readBack) << c.field << " " << c.text;
    EXPECT_EQ(err_, "") << c.field << " " << c.text;
  }
}

TEST_F(FieldValuesTest, FixedPointStoresHundredthsRoundedTowardsZeroPastATinySlack) {
  const struct {
    const char* text;
    int32_t count;
  } cases[] = {{"12.34", 1234}, {"-0.5", -50}, {"1.005", 100}, {"0.29", 29}, {"-0.29", -29}};
  // The count is truncated towards zero: 1.005 times 100 is 100.49999999999999 in a double, giving
  // 100, while 0.29 times 100 is 28.999999999999996, which only the slack lifts to 29.
  for (const auto& c : cases) {
    ASSERT_EQ(Set("Fixed", c.text), 0);
    int32_t stored = 0;
    // stored is an int32_t, matching the count of hundredths the field holds.
    ASSERT_EQ(GetFieldRaw(table_.get(), Index("Fixed"), row_.data(), &stored), 0);
    EXPECT_EQ(stored, c.count) << c.text;
  }
}

TEST_F(FieldValuesTest, RefusalsAreLoggedAndLeaveTheRowAlone) {
  // Giving these fields values first means a refused set that wrote any byte would change
  // `before`.
  ASSERT_EQ(Set("Strict", "abc"), 0);
  ASSERT_EQ(Set("Fixed", "1"), 0);
  ASSERT_EQ(Set("Date", "01/01/2024"), 0);
  const std::vector<uint8_t> before = row_;
  const struct {
    const char* field;
    const char* text;
    std::string log;
  } cases[] = {
      {"Missing", "1", "Could not find field Missing in document Docs to set its value\n"},
      {"Date", "31/02/2020",
       "Unable to set field Date in document Docs as >31/02/2020< does not appear to be a valid "
       "date\n"},
      // 32 bits of seconds end on 7 February 2106.
      {"Date", "08/02/2106",
       "Unable to set field Date in document Docs as >08/02/2106< does not appear to be a valid "
       "date\n"},
      {"Strict", "abcdef",
       "Unable to set field Strict in document Docs as >abcdef< as it is too long\n"},
      {"Utf8", "abcd", "Unable to set field Utf8 in document Docs as >abcd< as it is too long\n"},
      {"Utf8", "a\xff",
       "Unable to set field Utf8 in document Docs as >a\xff< is not valid UTF-8\n"},
      {"ReadOnly", "01/01/2024", "Unknown FieldType for field ReadOnly in document Docs\n"},
      {"Odd", "1", "Unknown FieldType for field Odd in document Docs\n"},
      // Counts of hundredths beyond 32 bits, and values without one.
      {"Fixed", "21474836.48",
       "Unable to set field Fixed in document Docs as >21474836.48< is out of range\n"},
      {"Fixed", "-1e30", "Unable to set field Fixed in document Docs as >-1e30< is out of range\n"},
      {"Fixed", "inf", "Unable to set field Fixed in document Docs as >inf< is out of range\n"},
      {"Fixed", "nan", "Unable to set field Fixed in document Docs as >nan< is out of range\n"},
  };
  // Twelve refusals, each returning -1 and logging one line; 21474836.48 is 2147483648 hundredths,
  // one past INT32_MAX, and the comparison after the loop shows none of them touched the row.
  for (const auto& c : cases) {
    EXPECT_EQ(Set(c.field, c.text), -1) << c.field << " " << c.text;
    EXPECT_EQ(err_, c.log);
  }
  EXPECT_EQ(row_, before);
  // A null table, row, name or text each return -1.
  EXPECT_EQ(SetFieldFromText(nullptr, "Signed", row_.data(), "1"), -1);
  EXPECT_EQ(SetFieldFromText(table_.get(), "Signed", nullptr, "1"), -1);
  EXPECT_EQ(SetFieldFromText(table_.get(), nullptr, row_.data(), "1"), -1);
  EXPECT_EQ(SetFieldFromText(table_.get(), "Signed", row_.data(), nullptr), -1);
}

TEST_F(FieldValuesTest, ALongTextIsCutToItsMaximumLengthAndTheCutLogged) {
  // Fifteen characters are cut to the first ten, yet the set still succeeds; the log breaks its
  // line after the ">".
  EXPECT_EQ(Set("Text", "longer than ten"), 0);
  EXPECT_EQ(Text("Text"), "longer tha");
  EXPECT_EQ(err_, "longer than ten exceeds 10, truncating to >\nlonger tha\n");
}

TEST_F(FieldValuesTest, ADateKeepsTheUpperHalfOfItsEightBytesUnlessEmptied) {
  const int32_t date = Index("Date");
  // 0xFFFFFFFF fills the lower half and 7 the upper, so setting 02/01/1970 replaces only the lower
  // half with 86400 (one day), giving (7 << 32) | 86400; empty text clears all eight bytes to 0.
  ASSERT_EQ(SetField64(table_.get(), date, row_.data(), 0xFFFFFFFFu, 0x7u), 0);
  ASSERT_EQ(Set("Date", "02/01/1970"), 0);
  EXPECT_EQ(GetDateField(table_.get(), date, row_.data()), (int64_t{7} << 32) | 86400);
  ASSERT_EQ(Set("Date", ""), 0);
  EXPECT_EQ(GetDateField(table_.get(), date, row_.data()), 0);
}

// Text values never pass their field's size, even where the definition
// gives a maximum length that the size cannot hold.
TEST(TextFields, NeverWritePastTheirSize) {
  // Cut declares a maximum length of 10 yet is cut to 3 characters, as its log shows.
  const auto table = MakeTable("Docs", {{"Cut", 9, 10, 0, {}, "", 4},
                                        {"Whole", 14, 10, 0, {}, "", 4},
                                        {"Utf8", 15, 3, 0, {}, "", 4},
                                        {"Canary", 1}});
  std::vector<uint8_t> row = RowFor(*table);
  // Canary is the last field, set to -1 so that a text write running past its field would change
  // it; it is read back at the end.
  ASSERT_EQ(SetFieldFromText(table.get(), "Canary", row.data(), "-1"), 0);
  std::string err;

  err = Capture([&] {
          EXPECT_EQ(SetFieldFromText(table.get(), "Cut", row.data(), "abcdefgh"), 0);
        }).err;
  EXPECT_EQ(err, "abcdefgh exceeds 3, truncating to >\nabc\n");
  err = Capture([&] {
          // Whole, with the same type code as Strict, refuses a value that does not fit instead of
          // cutting it, while "abc" fits.
          EXPECT_EQ(SetFieldFromText(table.get(), "Whole", row.data(), "abcd"), -1);
        }).err;
  EXPECT_EQ(err, "Unable to set field Whole in document Docs as >abcd< as it is too long\n");
  EXPECT_EQ(SetFieldFromText(table.get(), "Whole", row.data(), "abc"), 0);
  // Three characters, but five bytes: the field holds three and a terminator.
  EXPECT_EQ(SetFieldFromText(table.get(), "Utf8", row.data(), "\xe2\x82\xac"), 0);
  err = Capture([&] {
          EXPECT_EQ(SetFieldFromText(table.get(), "Utf8", row.data(), "ab\xe2\x82\xac"), -1);
        }).err;
  EXPECT_EQ(err,
            "Unable to set field Utf8 in document Docs as >ab\xe2\x82\xac< as it is too long\n");

  char buffer[16];
  // Index 2 is the Utf8 field and index 3 the canary, which still holds -1.
  GetFieldAsText(table.get(), 2, row.data(), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "\xe2\x82\xac");
  EXPECT_EQ(GetFieldInt(table.get(), 3, row.data()), -1);
}

TEST(TextFields, AreReadUpToTheirSizeWhenTheyHoldNoTerminator) {
  // The field is the last bytes of the row, so reading past it would leave
  // the row.
  const auto table = MakeTable("Docs", {{"Text", 9, 10}});
  // Eleven 'x' bytes and no zero byte: the one field fills the first ten, and the copy must stop
  // there.
  std::vector<uint8_t> row(11, 'x');
  char buffer[64];
  const std::string err =
      Capture([&] { EXPECT_EQ(GetFieldAsText(table.get(), 0, row.data(), buffer, 64), 0); }).err;
  EXPECT_EQ(std::string(buffer), std::string(10, 'x'));
  EXPECT_EQ(err,
            std::string(11, 'x') + " exceeds 10, truncating to >\n" + std::string(10, 'x') + "\n");
}

TEST_F(FieldValuesTest, GetFieldAsTextTellsTheLengthWhenTheTextDoesNotFit) {
  ASSERT_EQ(Set("Date", "01/02/2024"), 0);
  char buffer[16] = "x";
  // "01/02/2024" needs 11 bytes with its terminator: a 10-byte buffer gets 11 back, the size
  // needed, and is emptied, while 11 bytes give 10, the length written.
  EXPECT_EQ(GetFieldAsText(table_.get(), Index("Date"), row_.data(), buffer, 10), 11);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetFieldAsText(table_.get(), Index("Date"), row_.data(), buffer, 11), 10);
  EXPECT_STREQ(buffer, "01/02/2024");

  // A text field's copy is limited to the capacity, and reports 0.
  ASSERT_EQ(Set("Text", "hello"), 0);
  const std::string err =
      Capture([&] {
        EXPECT_EQ(GetFieldAsText(table_.get(), Index("Text"), row_.data(), buffer, 4), 0);
      }).err;
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(err, "hello exceeds 3, truncating to >\nhel\n");

  ASSERT_EQ(Set("Real", "3.25"), 0);
  // Fixed text of a real has six decimals; 8 is the length of "3.250000".
  EXPECT_EQ(GetFieldAsFixedText(table_.get(), Index("Real"), row_.data(), buffer, 16), 8);
  EXPECT_STREQ(buffer, "3.250000");

  // An unknown type, a one-byte buffer, index -1 or a null row give -1, not a needed size.
  EXPECT_EQ(GetFieldAsText(table_.get(), Index("Odd"), row_.data(), buffer, 16), -1);
  EXPECT_EQ(GetFieldAsText(table_.get(), Index("Date"), row_.data(), buffer, 1), -1);
  EXPECT_EQ(GetFieldAsText(table_.get(), -1, row_.data(), buffer, 16), -1);
  EXPECT_EQ(GetFieldAsText(table_.get(), 0, nullptr, buffer, 16), -1);
}

TEST_F(FieldValuesTest, FormatDateFieldWritesOnlyDatesThatExist) {
  const int32_t date = Index("Date");
  ASSERT_EQ(Set("Date", "01/02/2024"), 0);
  char buffer[32] = "x";
  // The format directives follow strftime: "2024-02-01 Thursday" is 19 characters, so a 32-byte
  // buffer returns 19, and 19 bytes leave no room for the terminator, giving 0 and an empty
  // buffer.
  EXPECT_EQ(FormatDateField(table_.get(), date, row_.data(), "%Y-%m-%d %A", buffer, 32), 19);
  EXPECT_STREQ(buffer, "2024-02-01 Thursday");
  EXPECT_EQ(FormatDateField(table_.get(), date, row_.data(), "%Y-%m-%d %A", buffer, 19), 0);
  EXPECT_STREQ(buffer, "");

  // Counts that no calendar date stands for are never formatted.
  for (const int64_t seconds : {int64_t{-86400}, INT64_MAX}) {
    std::strcpy(buffer, "x");
    // Each count is written as its lower and upper 32 bits; one day before 1970 and INT64_MAX both
    // give -1 and an emptied buffer.
    ASSERT_EQ(SetField64(table_.get(), date, row_.data(), static_cast<uint32_t>(seconds),
                         static_cast<uint32_t>(static_cast<uint64_t>(seconds) >> 32)),
              0);
    EXPECT_EQ(FormatDateField(table_.get(), date, row_.data(), "%Y", buffer, 32), -1);
    EXPECT_STREQ(buffer, "");
  }

  const int32_t readOnly = Index("ReadOnly");
  // The ReadOnly field is refused as a text target above, yet it is formatted as a date: 86400
  // seconds is 02/01/1970.
  ASSERT_EQ(SetField64(table_.get(), readOnly, row_.data(), 86400, 0), 0);
  EXPECT_EQ(FormatDateField(table_.get(), readOnly, row_.data(), "%d/%m/%Y", buffer, 32), 10);
  EXPECT_STREQ(buffer, "02/01/1970");
  EXPECT_EQ(FormatDateField(table_.get(), Index("Signed"), row_.data(), "%Y", buffer, 32), -1);
  EXPECT_EQ(FormatDateField(table_.get(), readOnly, row_.data(), nullptr, buffer, 32), -1);
}

TEST_F(FieldValuesTest, NumbersAreReadAsTheirTypeSays) {
  ASSERT_EQ(Set("Unsigned", "4294967295"), 0);
  ASSERT_EQ(Set("Fixed", "-1.5"), 0);
  ASSERT_EQ(Set("Signed", "-12"), 0);
  // GetFieldInt gives the same 32 bits as a signed value, -1, while GetFieldNumber keeps
  // 4294967295; the fixed -1.5 is truncated towards zero to -1.
  EXPECT_EQ(GetFieldInt(table_.get(), Index("Unsigned"), row_.data()), -1);
  EXPECT_EQ(GetFieldNumber(table_.get(), Index("Unsigned"), row_.data()), 4294967295.0L);
  EXPECT_EQ(GetFieldInt(table_.get(), Index("Fixed"), row_.data()), -1);
  EXPECT_EQ(GetFieldNumber(table_.get(), Index("Fixed"), row_.data()), -1.5L);
  EXPECT_EQ(GetFieldNumber(table_.get(), Index("Signed"), row_.data()), -12.0L);

  const struct {
    const char* text;
    int32_t value;
  } reals[] = {{"3.9", 3},
               {"-3.9", -3},
               {"2147483647", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"2147483648", 0},
               {"3e9", 0},
               {"nan", 0},
               {"-inf", 0}};
  // Reals are truncated towards zero; 2147483648, one past INT32_MAX, 3e9, NaN and infinities give
  // 0 rather than a clamped value.
  for (const auto& r : reals) {
    ASSERT_EQ(Set("Real", r.text), 0);
    EXPECT_EQ(GetFieldInt(table_.get(), Index("Real"), row_.data()), r.value) << r.text;
  }

  ASSERT_EQ(Set("Date", "02/01/1970"), 0);
  EXPECT_EQ(GetDateField(table_.get(), Index("Date"), row_.data()), 86400);
  // A date field gives 0 through GetFieldInt; GetDateField gives -1 for a non-date field but 0 for
  // index 99, and a null table gives 0.
  EXPECT_EQ(GetFieldInt(table_.get(), Index("Date"), row_.data()), 0);
  EXPECT_EQ(GetFieldNumber(table_.get(), Index("Text"), row_.data()), 0.0L);
  EXPECT_EQ(GetDateField(table_.get(), Index("Signed"), row_.data()), -1);
  EXPECT_EQ(GetDateField(table_.get(), 99, row_.data()), 0);
  EXPECT_EQ(GetFieldInt(nullptr, 0, row_.data()), 0);
}

TEST_F(FieldValuesTest, RawAccessCopiesTheFieldsSizeAtItsOffset) {
  const int32_t real = Index("Real");
  const double value = 6.5;
  ASSERT_EQ(SetFieldRaw(table_.get(), real, row_.data(), &value), 0);
  double back = 0;
  ASSERT_EQ(GetFieldRaw(table_.get(), real, row_.data(), &back), 0);
  EXPECT_EQ(back, 6.5);
  // The raw setter copies the field's bytes to its offset in the row, so the eight bytes there
  // equal the double.
  EXPECT_EQ(std::memcmp(row_.data() + table_->fields[real].offset, &value, 8), 0);

  ASSERT_EQ(SetFieldInt32(table_.get(), Index("Signed"), row_.data(), -5), 0);
  EXPECT_EQ(Text("Signed"), "-5");
  // An index past the table, a null buffer, index -1 or a null row each give -1.
  EXPECT_EQ(SetFieldRaw(table_.get(), 99, row_.data(), &value), -1);
  EXPECT_EQ(GetFieldRaw(table_.get(), real, row_.data(), nullptr), -1);
  EXPECT_EQ(SetFieldInt32(table_.get(), -1, row_.data(), 0), -1);
  EXPECT_EQ(SetField64(table_.get(), real, nullptr, 0, 0), -1);
}

TEST_F(FieldValuesTest, AStringListSetsFieldsUntilAnEntryFails) {
  const std::string list = "Text:abc\0Signed:12\0Strict:a:b\0\0"s;
  // Entries are "name:value" strings ended by zero bytes, the list by an empty entry; only the
  // first colon splits, so Strict receives "a:b".
  EXPECT_EQ(SetRowColumnValuesFromStringList(table_.get(), row_.data(), list.data()), 0);
  EXPECT_EQ(Text("Text"), "abc");
  EXPECT_EQ(Text("Signed"), "12");
  EXPECT_EQ(Text("Strict"), "a:b");

  const std::string broken = "Text:xyz\0NoColon\0Signed:5\0\0"s;
  const std::string err =
      Capture([&] {
        // The entry without a colon stops the list: Text before it is set to xyz, Signed after it
        // keeps 12.
        EXPECT_EQ(SetRowColumnValuesFromStringList(table_.get(), row_.data(), broken.data()), -1);
      }).err;
  EXPECT_EQ(err, "SetRowColumnValuesFromStringList:Missing colon\n");
  EXPECT_EQ(Text("Text"), "xyz");
  EXPECT_EQ(Text("Signed"), "12");

  const std::string failing = "Signed:7\0Strict:toolong\0Text:never\0\0"s;
  Capture([&] {
    // "toolong" is seven characters against Strict's five, so Signed is set to 7 and Text never
    // changes.
    EXPECT_EQ(SetRowColumnValuesFromStringList(table_.get(), row_.data(), failing.data()), -1);
  });
  EXPECT_EQ(Text("Signed"), "7");
  EXPECT_EQ(Text("Text"), "xyz");

  // An entry of any length; the value is cut by its type 9 field.
  const std::string large = "Text:" + std::string(5000, 'v') + '\0' + '\0';
  Capture([&] {
    // The cut of the 5000-character value is logged, and that log is captured and dropped.
    EXPECT_EQ(SetRowColumnValuesFromStringList(table_.get(), row_.data(), large.data()), 0);
  });
  EXPECT_EQ(Text("Text"), std::string(10, 'v'));
  EXPECT_EQ(SetRowColumnValuesFromStringList(table_.get(), row_.data(), nullptr), -1);
}

TEST_F(FieldValuesTest, MessagesOfAnyLengthAreLoggedCutToTheWritersBuffer) {
  const std::string name(100000, 'n');
  EXPECT_EQ(Set(name.c_str(), "1"), -1);
  // Even when cut, the message keeps its usual start and still ends with the line end.
  ASSERT_EQ(err_.size(), kLogFormatBufferSize);  // 16383 characters and the line end
  EXPECT_EQ(err_.substr(0, 21), "Could not find field ");
  EXPECT_EQ(err_.back(), '\n');
}

}  // namespace
