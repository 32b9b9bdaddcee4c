/*
 * Parses decimal numbers, byte sizes and durations from option text into bounded values.
 * ParseByteSize and ParseDuration strip an optional unit suffix, read the remaining digits with
 * ParseDigits and scale them with Scaled, which refuses overflow and out-of-bounds results. Each
 * parser writes its output only on success.
 */
#include "platform/quantity.h"

#include <charconv>
#include <limits>

namespace qvcs {

namespace {

// The whole text as an unsigned decimal number.
bool ParseDigits(std::string_view text, uint64_t* out) {
  if (text.empty() || text.front() == '-') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be consumed, so "12x" or "1 " fails.
  return error == std::errc() && end == text.data() + text.size();
}

// `count` units of `unit` within [low, high], without overflowing.
bool Scaled(uint64_t count, uint64_t unit, uint64_t low, uint64_t high, uint64_t* out) {
  // Refuses a product that would not fit 64 bits, before multiplying.
  if (count > std::numeric_limits<uint64_t>::max() / unit) return false;
  const uint64_t value = count * unit;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t* out) {
  int64_t value = 0;
  if (text.empty() || text.front() == '+') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters, range errors and values outside [low, high] all fail.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool ParseByteSize(std::string_view text, uint64_t low, uint64_t high, uint64_t* out) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k': unit = uint64_t{1} << 10; break;
      case 'M':
      case 'm': unit = uint64_t{1} << 20; break;
      case 'G':
      case 'g': unit = uint64_t{1} << 30; break;
      default: break;
    }
    // An unrecognised last character stays, so "12x" fails in ParseDigits.
    if (unit != 1) text.remove_suffix(1);
  }
  uint64_t count = 0;
  // "64k" gives 64 * 1024 = 65536, which is then checked against the bounds.
  return ParseDigits(text, &count) && Scaled(count, unit, low, high, out);
}

bool ParseDuration(std::string_view text, std::chrono::milliseconds low,
                   std::chrono::milliseconds high, std::chrono::milliseconds* out) {
  uint64_t unit = 1000;
  // "ms" is tested before "s" because "250ms" also ends in 's'; "250ms" gives 250 and "30s" gives
  // 30000.
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    unit = 1;
    text.remove_suffix(2);
  } else if (text.size() > 1 && text.back() == 's') {
    text.remove_suffix(1);
  }
  uint64_t count = 0;
  uint64_t millis = 0;
  // A negative low bound would wrap when cast to unsigned, so it is refused.
  if (low.count() < 0 || !ParseDigits(text, &count) ||
      !Scaled(count, unit, static_cast<uint64_t>(low.count()), static_cast<uint64_t>(high.count()),
              &millis)) {
    return false;
  }
  *out = std::chrono::milliseconds(static_cast<int64_t>(millis));
  return true;
}

}  // namespace qvcs
