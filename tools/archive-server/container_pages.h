// Containers and their pages: the types a universal add gives the BLOBs it
// stores, and a container's pages as the dump and the export show them.
//
// A universal add of two or more BLOBs stores them as the members of one
// container of its type (container bit set). In the list form, a DL, FL
// or JL type with the container bit set (255, 256, 257 | 0x80000000), the
// first BLOB is the list's index file and is stored as the list type, and
// the others are its pages, stored as the paired page type (TIF, FAX,
// JPG); otherwise every member is stored as the type without its container
// bit. A single BLOB keeps the type it was sent with, but the list form
// stores it as the list type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvcs::archive_server {

// The type the BLOB at `position` (from 0) of the `count` BLOBs of a
// universal add of `type` is stored as.
uint32_t UniversalMemberType(uint32_t type, std::size_t position, std::size_t count);

// One page of a container, in container order: the member BLOB's handle,
// type and size.
struct PageRecord {
  uint32_t handle = 0;
  uint32_t type = 0;
  int64_t size = 0;
};

}  // namespace qvcs::archive_server
