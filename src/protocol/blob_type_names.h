// BLOB type numbers and the names both ends of the wire know them by.
//
// A type is named by a short name ("PDF"), a file extension (".pdf") or its
// decimal number; letter case does not matter. 0 is never a valid type: it
// means "unknown". Bit 31 marks a container of BLOBs of the type in the
// other bits. The client resolves names with this table before it asks a
// server; the reference archive server answers from the same table.
#pragma once

#include <cstdint>

inline constexpr uint32_t kBLOBTypeUnknown = 0;
inline constexpr uint32_t kBLOBTypeContainerBit = 0x80000000u;

// The list types: a document list's first BLOB is its index file of one of
// these types, and its further BLOBs are pages of the paired page type.
inline constexpr uint32_t kDLListType = 255;  // "DL", pages of "TIF" (2)
inline constexpr uint32_t kFLListType = 256;  // "FL", pages of "FAX" (4)
inline constexpr uint32_t kJLListType = 257;  // "JL", pages of "JPG" (11)
inline constexpr uint32_t kFaxPageType = 4;   // "FAX"

// The page type that list type `listType` pairs with (see above); 0 for a
// type that is no list type (the container bit is not looked at).
uint32_t ListPageType(uint32_t listType);

// The type for `name` from the table, without asking any server. A name
// that is wholly a decimal number (as by strtoul, so "-1" and values beyond
// 32 bits give 4294967295) is that number; an empty name is 0. Otherwise
// the table's names, then its extensions; 0 when none matches.
uint32_t BLOBTypeFromName(const char* name);
