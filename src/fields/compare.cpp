/*
 * Three-way comparisons in the shape qsort and bsearch expect. Load copies each value out of its
 * untyped pointer with memcpy, so the pointers need no alignment, and Order turns two values into
 * -1, 0 or 1.
 */
#include "fields/compare.h"

#include <cstdint>
#include <cstring>

namespace {

template <typename T>
int Order(T a, T b) {
  // The booleans subtract to 1, 0 or -1 without the overflow a - b could give; a NaN makes both
  // tests false, so it compares equal.
  return (a > b) - (a < b);
}

template <typename T>
T Load(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

unsigned char Lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

namespace qvcs {

int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const int order = Order(Lower(a[i]), Lower(b[i]));
    if (order != 0) return order;
  }
  return Order(a.size(), b.size());
}

}  // namespace qvcs

int CompareInt32(const void* a, const void* b) { return Order(Load<int32_t>(a), Load<int32_t>(b)); }

int CompareUInt32(const void* a, const void* b) {
  return Order(Load<uint32_t>(a), Load<uint32_t>(b));
}

int CompareReal(const void* a, const void* b) { return Order(Load<double>(a), Load<double>(b)); }

int CompareTextNoCase(const void* a, const void* b) {
  return qvcs::CompareIgnoringCase(static_cast<const char*>(a), static_cast<const char*>(b));
}
