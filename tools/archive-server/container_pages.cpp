/*
 * Maps a universal add's BLOBs to the types they are stored as, and reads a container's members
 * back as pages, joined with their blobs rows in position order. PagesOf is the one query:
 * DumpPages and Pages build on it, and ExportPages writes a page list it is given. Only Pages
 * takes the store's lock, so the other three must be called with lock_ already held.
 */
#include "container_pages.h"

#include <sqlite3.h>

#include "archive_store.h"
#include "protocol/blob_type_names.h"

namespace qvcs::archive_server {

uint32_t UniversalMemberType(uint32_t type, std::size_t position, std::size_t count) {
  // The list form needs both the container bit and a type that ListPageType pairs with a page
  // type; e.g. 255 | 0x80000000 stores position 0 as 255 and every later position as its page
  // type.
  const bool listForm = (type & kBLOBTypeContainerBit) != 0 && ListPageType(type) != 0;
  if (listForm) return position == 0 ? type & ~kBLOBTypeContainerBit : ListPageType(type);
  // Outside the list form a lone BLOB keeps even a set container bit, while each of two or more
  // loses it.
  return count >= 2 ? type & ~kBLOBTypeContainerBit : type;
}

std::vector<PageRecord> ArchiveStore::PagesOf(uint32_t container) {
  std::vector<PageRecord> pages;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT m.member, b.type, b.size FROM container_members m "
                         "JOIN blobs b ON b.handle = m.member "
                         "WHERE m.container = ? ORDER BY m.position",
                         -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return pages;
  }
  sqlite3_bind_int64(statement, 1, container);
  // The join leaves out a member with no blobs row; the loop stops at the first step that yields
  // no row.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    pages.push_back(PageRecord{static_cast<uint32_t>(sqlite3_column_int64(statement, 0)),
                               static_cast<uint32_t>(sqlite3_column_int64(statement, 1)),
                               sqlite3_column_int64(statement, 2)});
  }
  sqlite3_finalize(statement);
  return pages;
}

void ArchiveStore::DumpPages(std::FILE* out, uint32_t container) {
  int position = 0;
  for (const PageRecord& page : PagesOf(container)) {
    std::fprintf(out, "    page %d: blob %u type=%u size=%lld\n", ++position, page.handle,
                 page.type, static_cast<long long>(page.size));
  }
}

std::vector<PageRecord> ArchiveStore::Pages(uint32_t container) {
  // PagesOf takes no lock because callers inside the store already hold lock_, and a std::mutex
  // cannot be locked twice by one thread.
  const std::lock_guard guard(lock_);
  return PagesOf(container);
}

bool ArchiveStore::ExportPages(const std::vector<PageRecord>& pages, const std::string& path,
                               std::string* error) {
  int position = 0;
  for (const PageRecord& page : pages) {
    // Pages go to path.1, path.2, ... in order; the first write that fails stops the export, and
    // files written before it stay.
    if (!WriteBLOB(page.handle, path + "." + std::to_string(++position), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace qvcs::archive_server
