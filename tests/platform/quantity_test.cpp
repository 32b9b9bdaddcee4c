/*
 * Checks the strict parsers for byte sizes, durations and signed numbers through small wrappers
 * that turn a refused text into nullopt. Unlike the atoi-style helpers, these parsers accept no
 * whitespace, no plus sign and no trailing text. Any value outside the bounds the caller passes is
 * refused.
 */
#include "platform/quantity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qvcs {
namespace {

using std::chrono::milliseconds;

// The default bounds run from 1 byte to 3 GiB, so "0" and "4G" fail unless a caller widens them.
std::optional<uint64_t> Size(const std::string& text, uint64_t low = 1,
                             uint64_t high = uint64_t{3} << 30) {
  uint64_t bytes = 0;
  if (!ParseByteSize(text, low, high, &bytes)) return std::nullopt;
  return bytes;
}

std::optional<int64_t> Millis(const std::string& text) {
  milliseconds out{};
  // The bounds are 1 ms to 24 h. So "86400s" passes, while a bare "86401" is read as seconds and
  // fails.
  if (!ParseDuration(text, milliseconds(1), std::chrono::hours(24), &out)) return std::nullopt;
  return out.count();
}

std::optional<int64_t> Number(const std::string& text) {
  int64_t out = 0;
  if (!ParseNumber(text, INT32_MIN, INT32_MAX, &out)) return std::nullopt;
  return out;
}

TEST(Quantity, SizesTakeBinaryUnitsInEitherCaseWithinTheirBounds) {
  EXPECT_EQ(Size("1000"), 1000u);
  EXPECT_EQ(Size("64k"), 65536u);
  EXPECT_EQ(Size("512M"), uint64_t{512} << 20);
  EXPECT_EQ(Size("3g"), uint64_t{3} << 30);
  // "17179869184G" is 2^34 times 2^30, which is 2^64 bytes. That overflows a uint64_t, so the text
  // must be refused rather than wrap around to 0.
  for (const char* bad : {"", "0", "4G", "K", "1.5M", " 1", "1 ", "+1", "-1", "1T", "1KB",
                          "99999999999999999999", "17179869184G"}) {
    EXPECT_EQ(Size(bad), std::nullopt) << bad;
  }
  // Once the low bound is 0, "0" is accepted; only the default bounds refused it.
  EXPECT_EQ(Size("0", 0, 10), 0u);
}

TEST(Quantity, DurationsAreSecondsOrMilliseconds) {
  EXPECT_EQ(Millis("30"), 30000);
  EXPECT_EQ(Millis("30s"), 30000);
  EXPECT_EQ(Millis("250ms"), 250);
  EXPECT_EQ(Millis("86400s"), 86400000);
  for (const char* bad :
       {"", "0", "0ms", "s", "ms", "86401", "1m", "1.5s", "-1", "1 s", "18446744073709551615"}) {
    EXPECT_EQ(Millis(bad), std::nullopt) << bad;
  }
}

TEST(Quantity, NumbersAreDecimalDigitsWithAnOptionalMinus) {
  EXPECT_EQ(Number("0"), 0);
  EXPECT_EQ(Number("-2147483648"), INT32_MIN);
  EXPECT_EQ(Number("2147483647"), INT32_MAX);
  for (const char* bad : {"", "-", "+1", " 1", "1 ", "0x10", "2147483648", "1e3"}) {
    EXPECT_EQ(Number(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qvcs
