// The archive server's store: one SQLite file.
//
// The schema is created on first use. Tables:
//
//   sessions        session_key (unsigned 32-bit, the key), user_name,
//                   logon ('password' or 'sid'), opened_at (UTC text),
//                   last_used_at (seconds since 1970)
//   failed_entries  id, session_key, user_name, source, reason, logged_at
//   blobs           handle (from 1), type, size, session_key, user_name,
//                   stored_at, bytes; a container is a row of size 0
//   blob_parts      handle, part (from 1), bytes: the bytes of a BLOB
//                   beyond the first kBLOBPartBytes, in parts of that size
//   container_members  container, position, member (handles)
//   documents       id, blob_handle (0: none), request (the message that
//                   added it), tag, fts (bytes or NULL), source,
//                   doc_number, doc_count, flags, session_key, user_name,
//                   stored_at
//
// A BLOB's bytes are its row's `bytes` followed by its parts in order, so
// a BLOB of any size a request can carry (up to 2,147,483,647 bytes) is
// stored, though one SQLite value holds at most 1,000,000,000; stores
// written before parts existed have every BLOB whole in `bytes`, and read
// the same way. BLOBs are written and read in parts, so storing or
// exporting one never holds more than a part in memory.
//
// Every add is one transaction, and is acknowledged only once its commit
// is durable: the store runs in write-ahead-log mode with synchronous=FULL
// (the log is flushed to the disk at every commit), unless opened with
// `durable` false (synchronous=OFF: for measurements only, a crash of the
// machine may lose acknowledged documents). The file and its log are
// created readable by their owner only.
//
// Sessions live here, keyed by their session key, not by a TCP
// connection: a session opened by one run is used and ended by a later
// run, also after a restart of the server. A session unused for longer
// than the idle limit has expired: it is not found and is removed. Every
// add checks, inside its transaction, that its session still exists, so
// a session logged off (or expired) during a long upload stores nothing.
// Every call is safe from any thread (one connection, used under a lock).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container_pages.h"

namespace qvcs::archive_server {

struct SessionRecord {
  uint32_t key = 0;
  std::string userName;
  std::string logon;  // "password" or "sid"
};

// Where the bytes of a run not held in memory come from: each call gives
// the next `count` bytes, in order. False when they cannot be had.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool Next(uint8_t* out, std::size_t count) = 0;
};

// A run of bytes: held by the caller at `data`, or read once from
// `source`.
struct ByteRun {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  ByteSource* source = nullptr;
};

// Bytes of a BLOB kept in its row, and in each of its parts.
inline constexpr int64_t kBLOBPartBytes = int64_t{1} << 20;

struct StoreOptions {
  bool durable = true;
  // A session unused for longer has expired.
  std::chrono::seconds sessionIdle{3600};
  // Seconds since 1970 now; none: the system clock.
  std::function<int64_t()> clock;
};

// What a document holds besides its BLOB.
struct DocumentRecord {
  int32_t request = 0;  // the message that added it
  std::optional<ByteRun> tag;
  std::optional<ByteRun> fts;
  std::string source;
  int32_t docNumber = 0;
  int32_t docCount = 0;
  uint32_t flags = 0;  // the universal add's formatWord; 0 for the others
};

class ArchiveStore {
 public:
  // Opens (creating file and schema when needed). None with `error` set.
  static std::unique_ptr<ArchiveStore> Open(const std::string& path, std::string* error,
                                            StoreOptions options = {});
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // Opens a session under a fresh random key (not 0, not in use). The key,
  // or 0 when the store fails.
  uint32_t OpenSession(const std::string& userName, const char* logon);

  // The session of `key`, or none (also when it has expired); marks it as
  // used now.
  std::optional<SessionRecord> FindSession(uint32_t key);

  // Ends the session of `key`. True when there was one.
  bool EndSession(uint32_t key);

  // Records a failed entry. True when stored (its session still exists).
  bool AddFailedEntry(const SessionRecord& session, const std::string& source,
                      const std::string& reason);

  // Stores one BLOB of `type`. Its handle, or 0 when the store fails.
  uint32_t AddBLOB(const SessionRecord& session, uint32_t type, ByteRun bytes);

  // Stores a container of `members`, each a stored BLOB. Its handle; 0 when
  // a member is unknown or the store fails.
  uint32_t AddContainer(const SessionRecord& session, uint32_t type,
                        const std::vector<uint32_t>& members);

  // Stores the document of `handle`: 0 for a document without a BLOB, else
  // a stored BLOB or container. False when the handle is unknown or the
  // store fails. A document's tag and full text are runs held in memory.
  bool AddDocumentFor(const SessionRecord& session, uint32_t handle,
                      const DocumentRecord& document);

  // Stores `blobs` as BLOBs of `type`, two or more of them also as a
  // container of type | 0x80000000, and the document of the one handle,
  // all or nothing. The handle (the container's for two or more BLOBs, 0
  // without any), or none when the store fails.
  std::optional<uint32_t> AddDocument(const SessionRecord& session, uint32_t type,
                                      const std::vector<ByteRun>& blobs,
                                      const DocumentRecord& document);

  // Write the bytes of BLOB `handle`, or the tag text of document
  // `document`, to a file at `path`. A container's pages are written to
  // `path`.1, `path`.2, ... in container order instead. False with `error`
  // set when there is no such thing or a file cannot be written.
  bool ExportBLOB(uint32_t handle, const std::string& path, std::string* error);
  bool ExportTag(int64_t document, const std::string& path, std::string* error);

  // Writes what the store holds, table by table, as text: counts, sizes
  // and the first bytes of BLOBs and texts, never whole BLOBs; under each
  // container its pages in order.
  void Dump(std::FILE* out);

  // The pages of `container` in order; empty for a handle that is no
  // container.
  std::vector<PageRecord> Pages(uint32_t container);

 private:
  ArchiveStore(sqlite3* db, StoreOptions options) : db_(db), options_(std::move(options)) {}

  int64_t Now() const;
  // True when the session of `key` exists; inside a transaction.
  bool SessionExists(uint32_t key);

  // Runs one statement with text and integer parameters bound in order.
  // SQLITE_DONE or SQLITE_ROW (the first row is left to `row`), else the
  // error code.
  template <typename Row>
  int Run(const char* sql, std::initializer_list<std::string> texts,
          std::initializer_list<int64_t> numbers, Row&& row);

  // The steps of an add, inside a transaction the caller holds.
  uint32_t InsertBLOB(const SessionRecord& session, uint32_t type, ByteRun bytes);
  uint32_t InsertContainer(const SessionRecord& session, uint32_t type,
                           const std::vector<uint32_t>& members);
  bool InsertDocument(const SessionRecord& session, uint32_t handle,
                      const DocumentRecord& document);
  bool HasBLOB(uint32_t handle);
  // Runs `steps` in a transaction of `session`'s, committed when the
  // session still exists and the steps give true.
  template <typename Steps>
  bool Transaction(const SessionRecord& session, Steps&& steps);
  // Writes the bytes of BLOB `handle` (its first piece and its parts) to
  // the file `path`; false with `*error` set when it cannot.
  bool WriteBLOB(uint32_t handle, const std::string& path, std::string* error);
  // Writes column `column` of row `row` of `table` to `file`, in steps.
  bool CopyOut(const char* table, const char* column, int64_t row, std::FILE* file);
  // The first bytes of a BLOB column, printable characters as they are.
  std::string Preview(const char* table, const char* column, int64_t row);
  // Containers (container_pages.cpp), with the lock held by the caller.
  std::vector<PageRecord> PagesOf(uint32_t container);
  void DumpPages(std::FILE* out, uint32_t container);
  bool ExportPages(const std::vector<PageRecord>& pages, const std::string& path,
                   std::string* error);

  std::mutex lock_;
  sqlite3* db_;
  StoreOptions options_;
};

}  // namespace qvcs::archive_server
