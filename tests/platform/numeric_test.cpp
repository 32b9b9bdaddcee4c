/*
 * Tables of inputs pin Atoi32 and Strtoul32 to how atoi and strtoul behave with a 32-bit long.
 * Leading whitespace and a sign are skipped, parsing stops at the first non-digit, and values out
 * of range clamp to the limits of the result type.
 */
#include "platform/numeric.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Atoi32, ConvertsAsA32BitLongAtoi) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"3001", 3001},
      {"  -5", -5},
      {"+7", 7},
      {"\t\n12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"4294967296", INT32_MAX},
      {"1 2", 1},
  };
  // A null pointer gives 0 instead of being dereferenced.
  for (const auto& c : cases) EXPECT_EQ(Atoi32(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(Atoi32(nullptr), 0);
}

TEST(Strtoul32, ConvertsAsA32BitLongStrtoul) {
  const struct {
    const char* text;
    uint32_t value;
    // This is how far end should move. A minus sign negates modulo 2^32, so "-1" gives 4294967295
    // and "-4294967295" gives 1. "-4294967296" is out of range and clamps to the maximum.
    int consumed;
  } cases[] = {
      {"1234567890", 1234567890u, 10},
      {"4294967295", 4294967295u, 10},
      {"4294967296", 4294967295u, 10},
      {"99999999999999999999999", 4294967295u, 23},
      {"-1", 4294967295u, 2},
      {"-4294967295", 1u, 11},
      {"-4294967296", 4294967295u, 11},
      {" +12x", 12u, 4},
      {"x12", 0u, 0},
      {"", 0u, 0},
      {"  ", 0u, 0},
      {"0", 0u, 1},
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    // With no digits, as in "  " or "x12", end stays at the start of the text.
    EXPECT_EQ(Strtoul32(c.text, &end), c.value) << '"' << c.text << '"';
    EXPECT_EQ(end - c.text, c.consumed) << '"' << c.text << '"';
  }
}
