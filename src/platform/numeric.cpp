#include "platform/numeric.h"

#include <cstdint>

namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a digit in `base` (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The common front of both conversions: white space, sign and digits, with
// the magnitude clamped at `limit` (the flag tells that it was clamped).
struct Scanned {
  bool negative = false;
  bool digits = false;
  bool overflow = false;
  uint64_t magnitude = 0;
  const char* end = nullptr;
};

// In base 16 a "0x" or "0X" may stand before the digits.
Scanned ScanDigits(const char* text, uint64_t limit, int base = 10) {
  Scanned s;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  if (*p == '+' || *p == '-') s.negative = (*p++ == '-');
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
    p += 2;
  }
  for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
    s.digits = true;
    if (!s.overflow) {
      s.magnitude = s.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (s.magnitude > limit) s.overflow = true;
    }
  }
  s.end = s.digits ? p : text;
  return s;
}

uint32_t Unsigned32(const Scanned& s) {
  if (s.overflow) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(s.magnitude);
  return s.negative ? static_cast<uint32_t>(0u - value) : value;
}

}  // namespace

int32_t Atoi32(const char* text) {
  if (text == nullptr) return 0;
  // One past INT32_MAX is the magnitude of INT32_MIN.
  const Scanned s = ScanDigits(text, uint64_t{INT32_MAX} + 1);
  if (s.overflow || (!s.negative && s.magnitude > INT32_MAX)) {
    return s.negative ? INT32_MIN : INT32_MAX;
  }
  return s.negative ? static_cast<int32_t>(-static_cast<int64_t>(s.magnitude))
                    : static_cast<int32_t>(s.magnitude);
}

uint32_t Strtoul32(const char* text, const char** end) {
  if (text == nullptr) {
    if (end != nullptr) *end = text;
    return 0;
  }
  const Scanned s = ScanDigits(text, UINT32_MAX);
  if (end != nullptr) *end = s.end;
  return Unsigned32(s);
}

uint32_t Strtoul32Hex(const char* text) {
  return text == nullptr ? 0 : Unsigned32(ScanDigits(text, UINT32_MAX, 16));
}
