/*
 * Maps BLOB type names, extensions and decimal numbers to type numbers, and list types to their
 * page types. Names are matched without regard to case against the two tables in turn.
 */
#include "protocol/blob_type_names.h"

#include <strings.h>

#include <cstddef>

#include "platform/numeric.h"

namespace {

struct BLOBTypeName {
  const char* name;
  uint32_t type;
};

// Names are searched before extensions, so the order of the two tables
// matters only within each; no text appears in both.
constexpr BLOBTypeName kTypeNames[] = {
    {"PCL", 1},  {"TIF", 2},
    {"TEXT", 3}, {"TXT", 3},
    {"FAX", 4},  {"PDF", 8},
    {"HTML", 9}, {"XML", 10},
    {"JPG", 11}, {"CPCL", 12},
    {"DL", 255}, {"FL", 256},
    {"JL", 257}, {"CONTAINER", kBLOBTypeContainerBit},
};

constexpr BLOBTypeName kTypeExtensions[] = {
    {".PCL", 1},   {".TIF", 2},   {".TEXT", 3}, {".TXT", 3},  {".FAX", 4},
    {".PDF", 8},   {".HTM", 9},   {".HTML", 9}, {".XML", 10}, {".JPG", 11},
    {".JPEG", 11}, {".CPCL", 12}, {".DL", 255}, {".FL", 256}, {".JL", 257},
};

template <std::size_t N>
uint32_t Lookup(const BLOBTypeName (&table)[N], const char* name) {
  for (const BLOBTypeName& row : table) {
    // strcasecmp ignores case, so "pdf" matches "PDF".
    if (strcasecmp(row.name, name) == 0) return row.type;
  }
  return kBLOBTypeUnknown;
}

}  // namespace

uint32_t BLOBTypeFromName(const char* name) {
  if (name == nullptr) return kBLOBTypeUnknown;
  const char* end = nullptr;
  const uint32_t number = Strtoul32(name, &end);
  // "12" ends at the terminator and gives 12; an empty name also stops here and gives 0; "pdf"
  // stops at 'p' and goes on to the tables.
  if (*end == '\0') return number;
  const uint32_t type = Lookup(kTypeNames, name);
  return type != kBLOBTypeUnknown ? type : Lookup(kTypeExtensions, name);
}

uint32_t ListPageType(uint32_t listType) {
  // The container bit is cleared first, so 0x800000FF still gives 2.
  switch (listType & ~kBLOBTypeContainerBit) {
    case kDLListType: return 2;
    case kFLListType: return kFaxPageType;
    case kJLListType: return 11;
    default: return kBLOBTypeUnknown;
  }
}
