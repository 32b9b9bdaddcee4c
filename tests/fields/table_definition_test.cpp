/*
 * Checks the table-definition API: allocation with and without ranges, case-insensitive field
 * lookup, offsets summed from field sizes, the getters' buffer contract, table-name rules and the
 * comparators used with qsort and bsearch. The tables come from MakeTable, which derives sizes
 * from types and fills every offset through FieldOffset.
 */
#include "fields/table_definition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fields/compare.h"
#include "fields/table_builder.h"

namespace {

// A negative count gives nullptr, while zero gives a table with no fields; only the ranged variant
// holds one zero-filled FieldRange per field.
TEST(CreateTableDefinition, GivesZeroFilledFieldsWithOrWithoutRanges) {
  const auto plain = CreateTableDefinition(3);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->fieldCount, 3);
  ASSERT_EQ(plain->fields.size(), 3u);
  EXPECT_TRUE(plain->ranges.empty());
  EXPECT_STREQ(plain->fields[2].name, "");
  EXPECT_EQ(plain->fields[2].FieldType, 0u);

  const auto ranged = CreateTableDefinitionWithRanges(2);
  ASSERT_NE(ranged, nullptr);
  EXPECT_EQ(ranged->ranges.size(), 2u);
  EXPECT_EQ(ranged->ranges[1].maxInt, 0);

  EXPECT_TRUE(CreateTableDefinitionWithRanges(0)->fields.empty());
  EXPECT_EQ(CreateTableDefinition(-1), nullptr);
}

// "count" matches both "Count" and "COUNT", and index 1 comes back, so the first match wins. Empty
// or null names and a null table give -1.
TEST(FindField, MatchesNamesIgnoringCaseAndTheFirstOneWins) {
  const auto table = MakeTable("Docs", {{"Title", 9, 10}, {"Count", 1}, {"COUNT", 5}});
  EXPECT_EQ(FindField(table.get(), "count"), 1);
  EXPECT_EQ(FindField(table.get(), "TITLE"), 0);
  EXPECT_EQ(FindField(table.get(), "Titles"), -1);
  EXPECT_EQ(FindField(table.get(), ""), -1);
  EXPECT_EQ(FindField(table.get(), nullptr), -1);
  EXPECT_EQ(FindField(nullptr, "Count"), -1);
  EXPECT_EQ(GetFieldDefinition(table.get(), "count"), &table->fields[1]);
  EXPECT_EQ(GetFieldDefinition(table.get(), "none"), nullptr);
}

// Sizes are 11 (type 9, maxLength 10 plus one), 8 (type 8) and 4 (type 1), so C starts at 11 + 8 =
// 19. A given name takes precedence over the index, which is why "b" with index 99 still gives 11.
TEST(FieldOffset, SumsTheSizesOfTheFieldsBefore) {
  const auto table = MakeTable("Docs", {{"A", 9, 10}, {"B", 8}, {"C", 1}});
  EXPECT_EQ(FieldOffset(table.get(), nullptr, 0), 0);
  EXPECT_EQ(FieldOffset(table.get(), "b", 99), 11);
  EXPECT_EQ(FieldOffset(table.get(), nullptr, 2), 19);
  EXPECT_EQ(FieldOffset(table.get(), nullptr, -1), -1);
  EXPECT_EQ(FieldOffset(table.get(), nullptr, 3), -1);
  EXPECT_EQ(FieldOffset(table.get(), "none", 0), -1);
}

// On success a getter returns the copied length without the terminator. When the buffer is too
// small it returns the bytes needed, terminator included, and leaves an empty string, as the
// 14-byte label call shows.
TEST(FieldGetters, CopyWhatFitsAndTellTheLengthThatWouldHaveBeenNeeded) {
  auto table = MakeTable("Docs", {{"Title", 9, 40, 0, {}, "Document title"}, {"Pages", 1}});
  std::strcpy(table->fields[0].description, "The title");
  char buffer[16] = "xxxxxxxxxxxxxxx";

  EXPECT_EQ(GetFieldName(table.get(), 0, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Title");
  EXPECT_EQ(GetFieldLabel(table.get(), 0, buffer, sizeof buffer), 14);
  EXPECT_STREQ(buffer, "Document title");
  EXPECT_EQ(GetFieldLabel(table.get(), 1, buffer, sizeof buffer), 5);  // no label: the name
  EXPECT_STREQ(buffer, "Pages");
  EXPECT_EQ(GetFieldDescription(table.get(), 0, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "The title");
  EXPECT_EQ(GetFieldLabel(table.get(), 0, buffer, 14), 15);  // 14 characters need 15 bytes
  EXPECT_STREQ(buffer, "");

  EXPECT_EQ(GetFieldName(table.get(), 2, buffer, sizeof buffer), -1);
  EXPECT_EQ(GetFieldName(table.get(), 0, buffer, 0), -1);
  EXPECT_EQ(GetFieldName(table.get(), 0, nullptr, 8), -1);

  EXPECT_EQ(GetFieldCount(table.get()), 2);
  EXPECT_EQ(GetFieldCount(nullptr), -1);
  EXPECT_EQ(GetFieldSize(table.get(), 0), 41);
  EXPECT_EQ(GetFieldMaxLength(table.get(), 0), 40);
  EXPECT_EQ(GetFieldSize(table.get(), 5), -1);
  int32_t maxLength = 0;
  EXPECT_EQ(GetFieldType(table.get(), 0, &maxLength), 9u);
  EXPECT_EQ(maxLength, 40);
  EXPECT_EQ(GetFieldType(table.get(), -1, &maxLength), 0u);
}

// With the whole name array set and no terminator, the copy stops at 128 characters instead of
// reading into the members after it.
TEST(FieldGetters, NeverReadPastAFixedSizeNameThatFillsItsBuffer) {
  auto table = MakeTable("Docs", {{"x", 1}});
  std::memset(table->fields[0].name, 'n', kFieldNameSize);  // no terminator
  char buffer[256];
  EXPECT_EQ(GetFieldName(table.get(), 0, buffer, sizeof buffer), 128);
  EXPECT_EQ(std::string(buffer), std::string(128, 'n'));
}

// A leading underscore is accepted only for the four listed system names, so "_OTHER" fails. A
// leading digit, a hyphen, a space or a non-ASCII byte is refused.
TEST(IsValidTableName, AcceptsIdentifiersAndTheFourSystemTables) {
  const struct {
    const char* text;
    int32_t valid;
  } cases[] = {
      {"Invoices_2024", 1},
      {"_audit", 1},
      {"_LINKS", 1},
      {"_Failed_Entries", 1},
      {"_annotations", 1},
      {"x", 1},
      {"2024Invoices", 0},
      {"_OTHER", 0},
      {"", 0},
      {"A-B", 0},
      {"Invoices 2024", 0},
      {"Caf\xc3\xa9", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidTableName(c.text), c.valid) << c.text;
  EXPECT_EQ(IsValidTableName(nullptr), 0);
}

// The extremes check that each comparator orders the whole range. The unsigned one sorts
// 0x80000000 and 0xFFFFFFFF above 3, so values are not read as signed.
TEST(Compare, SortsWithTheStandardFunctions) {
  int32_t signedValues[] = {3, -7, 0, INT32_MIN, INT32_MAX};
  std::qsort(signedValues, 5, sizeof(int32_t), CompareInt32);
  EXPECT_EQ(signedValues[0], INT32_MIN);
  EXPECT_EQ(signedValues[1], -7);
  EXPECT_EQ(signedValues[4], INT32_MAX);

  uint32_t unsignedValues[] = {3, 0xFFFFFFFFu, 0, 0x80000000u};
  std::qsort(unsignedValues, 4, sizeof(uint32_t), CompareUInt32);
  EXPECT_EQ(unsignedValues[0], 0u);
  EXPECT_EQ(unsignedValues[2], 0x80000000u);
  EXPECT_EQ(unsignedValues[3], 0xFFFFFFFFu);

  double reals[] = {2.5, -1e300, 0.0};
  std::qsort(reals, 3, sizeof(double), CompareReal);
  EXPECT_EQ(reals[0], -1e300);
  EXPECT_EQ(reals[2], 2.5);

  // Texts are fixed-size records; the order ignores case.
  char names[][8] = {"beta", "Alpha", "alpha", "ALPHAS", "Gamma"};
  // Each record is 8 bytes, which matches sizeof names[0]. qsort is not stable, so the equal
  // "Alpha" and "alpha" are compared with each other rather than checked by position.
  std::qsort(names, 5, sizeof names[0], CompareTextNoCase);
  EXPECT_EQ(CompareTextNoCase(names[0], names[1]), 0);
  EXPECT_STREQ(names[2], "ALPHAS");
  EXPECT_STREQ(names[3], "beta");
  EXPECT_EQ(CompareTextNoCase("a", "B"), -1);
  EXPECT_EQ(CompareTextNoCase("b", "A"), 1);
  const char key[8] = "GAMMA";
  // bsearch works here only because names was sorted with the same comparator, and the key is a
  // full 8-byte record like the elements.
  EXPECT_NE(std::bsearch(key, names, 5, sizeof names[0], CompareTextNoCase), nullptr);
}

}  // namespace
