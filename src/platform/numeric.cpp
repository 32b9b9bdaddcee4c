#include "platform/numeric.h"

#include <cstdint>

namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The common front of both conversions: white space, sign and digits, with
// the magnitude clamped at `limit` (the flag tells that it was clamped).
struct Scanned {
  bool negative = false;
  bool digits = false;
  bool overflow = false;
  uint64_t magnitude = 0;
  const char* end = nullptr;
};

Scanned ScanDecimal(const char* text, uint64_t limit) {
  Scanned s;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  if (*p == '+' || *p == '-') s.negative = (*p++ == '-');
  for (; IsDigit(*p); ++p) {
    s.digits = true;
    if (!s.overflow) {
      s.magnitude = s.magnitude * 10 + static_cast<uint64_t>(*p - '0');
      if (s.magnitude > limit) s.overflow = true;
    }
  }
  s.end = s.digits ? p : text;
  return s;
}

}  // namespace

int32_t Atoi32(const char* text) {
  if (text == nullptr) return 0;
  // One past INT32_MAX is the magnitude of INT32_MIN.
  const Scanned s = ScanDecimal(text, uint64_t{INT32_MAX} + 1);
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
  const Scanned s = ScanDecimal(text, UINT32_MAX);
  if (end != nullptr) *end = s.end;
  if (s.overflow) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(s.magnitude);
  return s.negative ? static_cast<uint32_t>(0u - value) : value;
}
