// Comparisons in ascending order, with the signature of the standard sort
// and search functions (qsort, bsearch): each takes pointers to two values
// and gives -1, 0 or 1.
//
// CompareTextNoCase takes pointers to the texts' first characters (for
// example fixed-size name records) and orders them ignoring ASCII case.
// CompareReal orders a NaN as equal to anything.
#pragma once

#include <string_view>

int CompareInt32(const void* a, const void* b);
int CompareUInt32(const void* a, const void* b);
int CompareReal(const void* a, const void* b);
int CompareTextNoCase(const void* a, const void* b);

namespace qvcs {

// -1, 0 or 1 for `a` against `b`, ignoring ASCII case.
int CompareIgnoringCase(std::string_view a, std::string_view b);

inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return CompareIgnoringCase(a, b) == 0;
}

}  // namespace qvcs
