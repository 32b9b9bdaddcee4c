/*
 * Keeps the archive server's lasting state in one SQLite file: sessions, failed entries, BLOBs (a
 * head row in blobs plus numbered rows in blob_parts), container member lists and documents. Open
 * creates the file for its owner alone, sets the write-ahead journal, creates the schema and adds
 * columns an older store lacks. The session, Add, Export and Dump methods take lock_. Every write
 * goes through Transaction, which begins an immediate transaction, checks that the session is
 * still live, runs the insert steps and commits or rolls back, so a document and its BLOBs are
 * stored together or not at all. A session expires once its last_used_at is older than
 * options_.sessionIdle; FindSession removes expired sessions when it meets one.
 */
#include "archive_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <random>

#include "platform/file.h"
#include "protocol/blob_type_names.h"

namespace qvcs::archive_server {

namespace {

// CREATE TABLE IF NOT EXISTS makes opening an existing store harmless, but it never changes a
// table that already exists, so a column added to an old table must also be added in
// UpgradeSchema. A blob_handle of 0 in documents stands for a document without BLOB;
// InsertDocument checks only nonzero handles.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sessions("
    " session_key INTEGER PRIMARY KEY,"
    " user_name TEXT NOT NULL,"
    " logon TEXT NOT NULL,"
    " opened_at TEXT NOT NULL,"
    " last_used_at INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS failed_entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_key INTEGER NOT NULL,"
    " user_name TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " logged_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS blobs("
    " handle INTEGER PRIMARY KEY AUTOINCREMENT,"
    " type INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " session_key INTEGER NOT NULL,"
    " user_name TEXT NOT NULL,"
    " stored_at TEXT NOT NULL,"
    // Last, so that SQLite writes the zeroblob of a new row without
    // building it in memory first.
    " bytes BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS blob_parts("
    " handle INTEGER NOT NULL,"
    " part INTEGER NOT NULL,"
    " bytes BLOB NOT NULL,"
    " PRIMARY KEY(handle, part));"
    "CREATE TABLE IF NOT EXISTS container_members("
    " container INTEGER NOT NULL,"
    " position INTEGER NOT NULL,"
    " member INTEGER NOT NULL,"
    " PRIMARY KEY(container, position));"
    "CREATE TABLE IF NOT EXISTS documents("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " blob_handle INTEGER NOT NULL,"
    " request INTEGER NOT NULL,"
    " tag BLOB,"
    " fts BLOB,"
    " source TEXT NOT NULL,"
    " doc_number INTEGER NOT NULL,"
    " doc_count INTEGER NOT NULL,"
    " flags INTEGER NOT NULL,"
    " session_key INTEGER NOT NULL,"
    " user_name TEXT NOT NULL,"
    " stored_at TEXT NOT NULL);";

// Column bytes move from the file to an export in steps of this size.
constexpr int64_t kBlobStep = 1 << 20;
// A session's last use is written down when it is older than this: a
// session's idle time is known to this precision, and a request seldom
// needs a write of its own.
constexpr int64_t kTouchSeconds = 30;
// Bytes shown of a BLOB or a text in the dump.
constexpr int kPreviewBytes = 24;

// Tries of a fresh key before the store is taken to be failing.
constexpr int kKeyTries = 16;

// The format always gives 20 characters ("YYYY-MM-DDTHH:MM:SSZ"), which fit the 32-byte buffer
// with room for the NUL. Text of this fixed width sorts in time order, which Dump's ORDER BY
// opened_at relies on. gmtime_r is used because it fills a caller's struct instead of a shared
// one.
std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A random key that is not 0, from the kernel's generator: keys must not
// be guessable, since a key is all a request needs to act in a session.
uint32_t RandomKey() {
  // 0 is what OpenSession returns for failure, so the loop draws again until the key is nonzero;
  // std::random_device is used only when getrandom fails or returns fewer than four bytes.
  uint32_t key = 0;
  while (key == 0) {
    if (getrandom(&key, sizeof key, 0) != sizeof key) {
      std::random_device device;
      key = device();
    }
  }
  return key;
}

// A prepared statement, finalised when it goes out of scope.
struct Statement {
  // When preparing fails, handle stays null; callers test it before binding. sqlite3_finalize of a
  // null statement does nothing, so the destructor needs no test.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* handle = nullptr;
};

// An open incremental BLOB handle, closed when it goes out of scope.
struct BlobHandle {
  // sqlite3_blob_open may leave a handle behind even when it fails, so it is closed and nulled
  // here, and callers need only test handle for null.
  BlobHandle(sqlite3* db, const char* table, const char* column, int64_t row, bool write) {
    if (sqlite3_blob_open(db, "main", table, column, row, write ? 1 : 0, &handle) != SQLITE_OK) {
      sqlite3_blob_close(handle);
      handle = nullptr;
    }
  }
  ~BlobHandle() { sqlite3_blob_close(handle); }
  BlobHandle(const BlobHandle&) = delete;
  BlobHandle& operator=(const BlobHandle&) = delete;
  sqlite3_blob* handle = nullptr;
};

// Binds a byte run held in memory, or NULL for none; a run of no bytes is
// an empty BLOB, not NULL. False for a run that is not in memory.
bool BindBytes(sqlite3_stmt* statement, int index, const std::optional<ByteRun>& bytes) {
  // A run that has a source is read piecewise and cannot be bound in one call, so it is refused.
  // An empty run in memory binds the one-byte kNone with size 0: a null pointer would bind SQL
  // NULL instead of an empty BLOB. SQLITE_STATIC means the bytes must stay unchanged until the
  // statement is stepped.
  if (!bytes) return sqlite3_bind_null(statement, index) == SQLITE_OK;
  if (bytes->source != nullptr) return false;
  static const uint8_t kNone = 0;
  return sqlite3_bind_blob64(statement, index, bytes->data != nullptr ? bytes->data : &kNone,
                             static_cast<sqlite3_uint64>(bytes->size), SQLITE_STATIC) == SQLITE_OK;
}

// A NULL column becomes the empty string, so callers can pass the result to printf without testing
// it.
std::string Column(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Adds the columns a store written by an earlier server lacks.
bool UpgradeSchema(sqlite3* db, int64_t now) {
  bool hasLastUse = false;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(sessions)", -1, &statement, nullptr) != SQLITE_OK)
    return false;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(statement, 1);
    if (name != nullptr && std::string(reinterpret_cast<const char*>(name)) == "last_used_at") {
      hasLastUse = true;
    }
  }
  sqlite3_finalize(statement);
  if (hasLastUse) return true;
  // Sessions of an earlier server count as used when the store is opened.
  const std::string sql =
      "ALTER TABLE sessions ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0;"
      "UPDATE sessions SET last_used_at = " +
      std::to_string(now) + ";";
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

// Returns nullptr with *error set on any failure; a store is returned only once its schema is
// complete.
std::unique_ptr<ArchiveStore> ArchiveStore::Open(const std::string& path, std::string* error,
                                                 StoreOptions options) {
  // The store holds session keys and every document: created for its owner
  // alone. SQLite gives its log files the mode of the store file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The descriptor is only there to create the file with mode 0600 before SQLite does; if open
  // fails, sqlite3_open_v2 below reports the error.
  if (fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = "cannot open the store " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return nullptr;
  }
  // Another connection holding the database lock makes a statement retry for up to 5000 ms before
  // it fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // A commit is acknowledged to a caller: with the write-ahead log and
  // synchronous=FULL it is on the disk when the commit returns, and a crash
  // of the machine cannot lose it nor damage the file.
  // The log is cut back after a checkpoint, so one large BLOB does not
  // leave a log file of its size behind.
  const char* journal = options.durable ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                          "PRAGMA journal_size_limit=67108864;"
                                        : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                                          "PRAGMA journal_size_limit=67108864;";
  char* message = nullptr;
  if (sqlite3_exec(db, journal, nullptr, nullptr, &message) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot create the schema in " + path + ": " + (message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  // The store is built before the upgrade so that Now() uses the options' clock. If the upgrade
  // fails, the unique_ptr destroys the store, and its destructor closes db.
  auto store = std::unique_ptr<ArchiveStore>(new ArchiveStore(db, std::move(options)));
  if (!UpgradeSchema(db, store->Now())) {
    *error = "cannot upgrade the schema in " + path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  return store;
}

int64_t ArchiveStore::Now() const {
  // Seconds since the epoch; options_.clock lets a caller set the time, for example to make
  // sessions expire.
  return options_.clock ? options_.clock() : static_cast<int64_t>(std::time(nullptr));
}

ArchiveStore::~ArchiveStore() { sqlite3_close(db_); }

// Binds every text before any number, from index 1 on, so a statement must name its text
// placeholders first: OpenSession lists user_name, logon and opened_at before session_key and
// last_used_at. Calls row for each result row. Returns SQLITE_DONE when the statement ran to its
// end, otherwise the code that stopped it.
template <typename Row>
int ArchiveStore::Run(const char* sql, std::initializer_list<std::string> texts,
                      std::initializer_list<int64_t> numbers, Row&& row) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  if (rc != SQLITE_OK) return rc;
  int index = 1;
  for (const std::string& text : texts) {
    sqlite3_bind_text(statement, index++, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  }
  for (int64_t number : numbers) sqlite3_bind_int64(statement, index++, number);
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
  sqlite3_finalize(statement);
  return rc;
}

// A key already in use breaks the primary key and gives SQLITE_CONSTRAINT, so a new key is drawn,
// up to kKeyTries times; any other error, or sixteen collisions, gives 0.
uint32_t ArchiveStore::OpenSession(const std::string& userName, const char* logon) {
  const std::lock_guard guard(lock_);
  for (int attempt = 0; attempt < kKeyTries; ++attempt) {
    const uint32_t key = RandomKey();
    const int rc =
        Run("INSERT INTO sessions(user_name, logon, opened_at, session_key, last_used_at) "
            "VALUES(?, ?, ?, ?, ?)",
            {userName, logon, UtcNow()}, {key, Now()}, [](sqlite3_stmt*) {});
    if (rc == SQLITE_DONE) return key;
    if (rc != SQLITE_CONSTRAINT) return 0;
  }
  return 0;
}

// Example with sessionIdle 600 s and now 10000: oldest is 9400. A last use of 9300 expires the
// session. A last use of 9990 is 10 s old, below kTouchSeconds, so nothing is written. A last use
// of 9960 is 40 s old and is set to 10000.
std::optional<SessionRecord> ArchiveStore::FindSession(uint32_t key) {
  const std::lock_guard guard(lock_);
  const int64_t now = Now();
  const int64_t oldest = now - options_.sessionIdle.count();
  std::optional<SessionRecord> found;
  int64_t lastUse = 0;
  Run("SELECT user_name, logon, last_used_at FROM sessions WHERE session_key = ?", {}, {key},
      [&](sqlite3_stmt* row) {
        found = SessionRecord{key, Column(row, 0), Column(row, 1)};
        lastUse = sqlite3_column_int64(row, 2);
      });
  if (!found) return found;
  if (lastUse < oldest) {
    // Expired sessions go, this one and any other.
    Run("DELETE FROM sessions WHERE last_used_at < ?", {}, {oldest}, [](sqlite3_stmt*) {});
    return std::nullopt;
  }
  if (now - lastUse >= kTouchSeconds) {
    Run("UPDATE sessions SET last_used_at = ? WHERE session_key = ?", {}, {now, key},
        [](sqlite3_stmt*) {});
  }
  return found;
}

// Applies the same cutoff as FindSession but neither deletes nor touches rows. In the shown code
// it is called only from Transaction, inside BEGIN IMMEDIATE, so a session that expired or ended
// after FindSession makes the write roll back.
bool ArchiveStore::SessionExists(uint32_t key) {
  bool found = false;
  Run("SELECT 1 FROM sessions WHERE session_key = ? AND last_used_at >= ?", {},
      {key, Now() - options_.sessionIdle.count()}, [&](sqlite3_stmt*) { found = true; });
  return found;
}

// True only when a row was deleted: a key never issued, already ended or already removed as
// expired gives false.
bool ArchiveStore::EndSession(uint32_t key) {
  const std::lock_guard guard(lock_);
  return Run("DELETE FROM sessions WHERE session_key = ?", {}, {key}, [](sqlite3_stmt*) {}) ==
             SQLITE_DONE &&
         sqlite3_changes(db_) > 0;
}

bool ArchiveStore::AddFailedEntry(const SessionRecord& session, const std::string& source,
                                  const std::string& reason) {
  const std::lock_guard guard(lock_);
  // Goes through Transaction, so an entry from a session that has ended or expired is not stored.
  return Transaction(session, [&] {
    return Run("INSERT INTO failed_entries(user_name, source, reason, logged_at, session_key) "
               "VALUES(?, ?, ?, ?, ?)",
               {session.userName, source, reason, UtcNow()}, {session.key},
               [](sqlite3_stmt*) {}) == SQLITE_DONE;
  });
}

void ArchiveStore::Dump(std::FILE* out) {
  const std::lock_guard guard(lock_);
  std::fprintf(out, "sessions:\n");
  Run("SELECT session_key, user_name, logon, opened_at FROM sessions ORDER BY opened_at, "
      "session_key",
      {}, {}, [&](sqlite3_stmt* row) {
        // %010u pads the key to ten digits, the width of the largest 32-bit value.
        std::fprintf(out, "  %010u user=%s logon=%s opened=%s\n",
                     static_cast<uint32_t>(sqlite3_column_int64(row, 0)), Column(row, 1).c_str(),
                     Column(row, 2).c_str(), Column(row, 3).c_str());
      });
  std::fprintf(out, "blobs:\n");
  Run("SELECT b.handle, b.type, b.size, b.user_name, b.stored_at, "
      "(SELECT group_concat(member, ',') FROM (SELECT member FROM container_members "
      " WHERE container = b.handle ORDER BY position)) "
      "FROM blobs b ORDER BY b.handle",
      {}, {}, [&](sqlite3_stmt* row) {
        const int64_t handle = sqlite3_column_int64(row, 0);
        const auto type = static_cast<uint32_t>(sqlite3_column_int64(row, 1));
        // A non-NULL member list marks a container. group_concat over no rows is NULL, so a
        // container without members is printed as a plain BLOB of size 0.
        if (sqlite3_column_type(row, 5) != SQLITE_NULL) {
          std::fprintf(out, "  container %lld type=0x%08x members=%s user=%s stored=%s\n",
                       static_cast<long long>(handle), type, Column(row, 5).c_str(),
                       Column(row, 3).c_str(), Column(row, 4).c_str());
          DumpPages(out, static_cast<uint32_t>(handle));
          return;
        }
        // Preview reads only the head stored in the blobs row, never the blob_parts rows.
        std::fprintf(out, "  blob %lld type=%u size=%lld bytes=%s user=%s stored=%s\n",
                     static_cast<long long>(handle), type,
                     static_cast<long long>(sqlite3_column_int64(row, 2)),
                     Preview("blobs", "bytes", handle).c_str(), Column(row, 3).c_str(),
                     Column(row, 4).c_str());
      });
  std::fprintf(out, "documents:\n");
  Run("SELECT id, blob_handle, request, length(tag), length(fts), source, doc_number, "
      "doc_count, flags, user_name, stored_at FROM documents ORDER BY id",
      {}, {}, [&](sqlite3_stmt* row) {
        const int64_t id = sqlite3_column_int64(row, 0);
        // length() of a NULL column is NULL and prints "none", which keeps a missing tag or fts
        // apart from an empty one, printed as 0.
        const auto size = [&](int column) {
          return sqlite3_column_type(row, column) == SQLITE_NULL
                     ? std::string("none")
                     : std::to_string(sqlite3_column_int64(row, column));
        };
        const bool hasTag = sqlite3_column_type(row, 3) != SQLITE_NULL;
        std::fprintf(out,
                     "  document #%lld blob=%lld request=%lld tag=%s%s%s fts=%s source=%s "
                     "number=%lld count=%lld flags=0x%llx user=%s stored=%s\n",
                     static_cast<long long>(id),
                     static_cast<long long>(sqlite3_column_int64(row, 1)),
                     static_cast<long long>(sqlite3_column_int64(row, 2)), size(3).c_str(),
                     hasTag ? " " : "", hasTag ? Preview("documents", "tag", id).c_str() : "",
                     size(4).c_str(), Column(row, 5).c_str(),
                     static_cast<long long>(sqlite3_column_int64(row, 6)),
                     static_cast<long long>(sqlite3_column_int64(row, 7)),
                     static_cast<long long>(sqlite3_column_int64(row, 8)), Column(row, 9).c_str(),
                     Column(row, 10).c_str());
      });
  std::fprintf(out, "failed entries:\n");
  Run("SELECT id, session_key, user_name, source, reason, logged_at FROM failed_entries "
      "ORDER BY id",
      {}, {}, [&](sqlite3_stmt* row) {
        std::fprintf(out, "  #%lld session=%010u user=%s source=%s reason=%s logged=%s\n",
                     static_cast<long long>(sqlite3_column_int64(row, 0)),
                     static_cast<uint32_t>(sqlite3_column_int64(row, 1)), Column(row, 2).c_str(),
                     Column(row, 3).c_str(), Column(row, 4).c_str(), Column(row, 5).c_str());
      });
}

template <typename Steps>
bool ArchiveStore::Transaction(const SessionRecord& session, Steps&& steps) {
  // BEGIN IMMEDIATE takes the write lock before the session check, so no other connection can end
  // the session between the check and the writes. When any step returns false or COMMIT fails,
  // ROLLBACK removes every row written so far, including part rows of a BLOB inserted halfway.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  if (SessionExists(session.key) && steps() &&
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

namespace {

// Reads the next `count` bytes of `run` (from `at` on) into `buffer`, or
// points at them where the run is held in memory.
const uint8_t* NextBytes(const ByteRun& run, int64_t at, std::size_t count,
                         std::vector<uint8_t>* buffer) {
  // For a run in memory, `at` picks the bytes. For a run with a source, `at` is ignored and the
  // source is read in order, so calls must come in order of rising `at`. Gives nullptr when the
  // source cannot supply `count` bytes.
  if (run.source == nullptr) return run.data + at;
  buffer->resize(count);
  return run.source->Next(buffer->data(), count) ? buffer->data() : nullptr;
}

// Binds `count` bytes at `bytes` (an empty BLOB for none).
void BindRun(sqlite3_stmt* statement, int index, const uint8_t* bytes, int64_t count) {
  // The bytes are bound without a copy, so the buffer must not change before the step; InsertBLOB
  // steps each statement before NextBytes refills the buffer.
  static const uint8_t kNone = 0;
  sqlite3_bind_blob64(statement, index, count > 0 ? bytes : &kNone,
                      static_cast<sqlite3_uint64>(count), SQLITE_STATIC);
}

}  // namespace

// The first kBLOBPartBytes go into the blobs row and every further kBLOBPartBytes into one
// blob_parts row, numbered from 1, while size holds the total. Example: a run of 2.5 times
// kBLOBPartBytes gives the head row, part 1 with a full part and part 2 with half of one. Gives 0
// on any failure; rows already written stay for the caller's transaction to roll back.
uint32_t ArchiveStore::InsertBLOB(const SessionRecord& session, uint32_t type, ByteRun bytes) {
  Statement insert(db_,
                   "INSERT INTO blobs(type, size, bytes, session_key, user_name, stored_at) "
                   "VALUES(?, ?, ?, ?, ?, ?)");
  Statement part(db_, "INSERT INTO blob_parts(handle, part, bytes) VALUES(?, ?, ?)");
  if (insert.handle == nullptr || part.handle == nullptr) return 0;
  std::vector<uint8_t> buffer;
  const int64_t first = std::min(bytes.size, kBLOBPartBytes);
  const uint8_t* head = NextBytes(bytes, 0, static_cast<std::size_t>(first), &buffer);
  // A null head with no bytes wanted is no failure: BindRun binds an empty BLOB for it.
  if (head == nullptr && first > 0) return 0;
  const std::string now = UtcNow();
  sqlite3_bind_int64(insert.handle, 1, type);
  sqlite3_bind_int64(insert.handle, 2, bytes.size);
  BindRun(insert.handle, 3, head, first);
  sqlite3_bind_int64(insert.handle, 4, session.key);
  sqlite3_bind_text(insert.handle, 5, session.userName.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.handle, 6, now.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(insert.handle) != SQLITE_DONE) return 0;
  const int64_t handle = sqlite3_last_insert_rowid(db_);
  // The handle must fit the 32-bit handles the protocol carries and must not be 0, which callers
  // read as failure.
  if (handle <= 0 || handle > UINT32_MAX) return 0;
  int64_t number = 1;
  for (int64_t at = first; at < bytes.size; at += kBLOBPartBytes, ++number) {
    const int64_t count = std::min(kBLOBPartBytes, bytes.size - at);
    const uint8_t* piece = NextBytes(bytes, at, static_cast<std::size_t>(count), &buffer);
    if (piece == nullptr) return 0;
    // Resetting the statement lets the same prepared insert be bound and stepped again for the
    // next part.
    sqlite3_reset(part.handle);
    sqlite3_bind_int64(part.handle, 1, handle);
    sqlite3_bind_int64(part.handle, 2, number);
    BindRun(part.handle, 3, piece, count);
    if (sqlite3_step(part.handle) != SQLITE_DONE) return 0;
  }
  return static_cast<uint32_t>(handle);
}

bool ArchiveStore::HasBLOB(uint32_t handle) {
  bool found = false;
  Run("SELECT 1 FROM blobs WHERE handle = ?", {}, {handle}, [&](sqlite3_stmt*) { found = true; });
  return found;
}

// Every member must exist before anything is written. The container is a BLOB with no bytes, and
// its members are stored at positions 0 to n-1 in the order given; the key is (container,
// position), so a member may appear more than once.
uint32_t ArchiveStore::InsertContainer(const SessionRecord& session, uint32_t type,
                                       const std::vector<uint32_t>& members) {
  for (uint32_t member : members) {
    if (!HasBLOB(member)) return 0;
  }
  const uint32_t handle = InsertBLOB(session, type, ByteRun{});
  if (handle == 0) return 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (Run("INSERT INTO container_members(container, position, member) VALUES(?, ?, ?)", {},
            {handle, static_cast<int64_t>(i), members[i]}, [](sqlite3_stmt*) {}) != SQLITE_DONE) {
      return 0;
    }
  }
  return handle;
}

bool ArchiveStore::InsertDocument(const SessionRecord& session, uint32_t handle,
                                  const DocumentRecord& document) {
  // A handle of 0 stores a document without BLOB and is not looked up.
  if (handle != 0 && !HasBLOB(handle)) return false;
  Statement insert(db_,
                   "INSERT INTO documents(blob_handle, request, tag, fts, source, doc_number, "
                   "doc_count, flags, session_key, user_name, stored_at) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (insert.handle == nullptr) return false;
  const std::string now = UtcNow();
  sqlite3_bind_int64(insert.handle, 1, handle);
  sqlite3_bind_int64(insert.handle, 2, document.request);
  // A tag or fts run that comes from a source is refused, and the whole document with it.
  if (!BindBytes(insert.handle, 3, document.tag) || !BindBytes(insert.handle, 4, document.fts)) {
    return false;
  }
  sqlite3_bind_text(insert.handle, 5, document.source.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert.handle, 6, document.docNumber);
  sqlite3_bind_int64(insert.handle, 7, document.docCount);
  sqlite3_bind_int64(insert.handle, 8, document.flags);
  sqlite3_bind_int64(insert.handle, 9, session.key);
  sqlite3_bind_text(insert.handle, 10, session.userName.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.handle, 11, now.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(insert.handle) == SQLITE_DONE;
}

uint32_t ArchiveStore::AddBLOB(const SessionRecord& session, uint32_t type, ByteRun bytes) {
  const std::lock_guard guard(lock_);
  uint32_t handle = 0;
  Transaction(session, [&] { return (handle = InsertBLOB(session, type, bytes)) != 0; });
  return handle;
}

// Gives 0 whenever the transaction did not commit.
uint32_t ArchiveStore::AddContainer(const SessionRecord& session, uint32_t type,
                                    const std::vector<uint32_t>& members) {
  const std::lock_guard guard(lock_);
  uint32_t handle = 0;
  if (!Transaction(session,
                   [&] { return (handle = InsertContainer(session, type, members)) != 0; })) {
    return 0;
  }
  return handle;
}

bool ArchiveStore::AddDocumentFor(const SessionRecord& session, uint32_t handle,
                                  const DocumentRecord& document) {
  const std::lock_guard guard(lock_);
  return Transaction(session, [&] { return InsertDocument(session, handle, document); });
}

// Each run becomes one BLOB, its type from UniversalMemberType. With one run the document refers
// to that BLOB; with two or more, to a container whose type has kBLOBTypeContainerBit set; with
// none, handle stays 0 and the document has no BLOB. nullopt, not 0, reports failure, since 0 is a
// valid result.
std::optional<uint32_t> ArchiveStore::AddDocument(const SessionRecord& session, uint32_t type,
                                                  const std::vector<ByteRun>& blobs,
                                                  const DocumentRecord& document) {
  const std::lock_guard guard(lock_);
  uint32_t handle = 0;
  const bool stored = Transaction(session, [&] {
    std::vector<uint32_t> members;
    for (const ByteRun& blob : blobs) {
      members.push_back(
          InsertBLOB(session, UniversalMemberType(type, members.size(), blobs.size()), blob));
      if (members.back() == 0) return false;
    }
    if (members.size() == 1) handle = members[0];
    if (members.size() >= 2) {
      handle = InsertContainer(session, type | kBLOBTypeContainerBit, members);
      if (handle == 0) return false;
    }
    return InsertDocument(session, handle, document);
  });
  if (!stored) return std::nullopt;
  return handle;
}

// Copies the column in steps of kBlobStep (1 MiB), so memory stays bounded whatever the size: a
// column of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. The buffer has at least one byte, so an
// empty column still gives a valid pointer, and the loop then runs no step.
bool ArchiveStore::CopyOut(const char* table, const char* column, int64_t row, std::FILE* file) {
  BlobHandle blob(db_, table, column, row, false);
  if (blob.handle == nullptr) return false;
  const int64_t size = sqlite3_blob_bytes(blob.handle);
  std::vector<uint8_t> step(
      static_cast<std::size_t>(std::min(kBlobStep, std::max<int64_t>(size, 1))));
  for (int64_t at = 0; at < size; at += kBlobStep) {
    const auto count = static_cast<int>(std::min(kBlobStep, size - at));
    if (sqlite3_blob_read(blob.handle, step.data(), count, static_cast<int>(at)) != SQLITE_OK ||
        std::fwrite(step.data(), 1, static_cast<std::size_t>(count), file) !=
            static_cast<std::size_t>(count)) {
      return false;
    }
  }
  return true;
}

// When PagesOf lists pages for the handle, the export goes through ExportPages; otherwise the
// BLOB's bytes are written.
bool ArchiveStore::ExportBLOB(uint32_t handle, const std::string& path, std::string* error) {
  const std::lock_guard guard(lock_);
  if (!HasBLOB(handle)) {
    *error = "no BLOB " + std::to_string(handle);
    return false;
  }
  const std::vector<PageRecord> pages = PagesOf(handle);
  if (!pages.empty()) return ExportPages(pages, path, error);
  return WriteBLOB(handle, path, error);
}

// The error text is set first, so every early return leaves it set; only success clears it. The
// head row is written first, then the parts by rising number, which restores the bytes in the
// order InsertBLOB split them. The part rowids are all collected before any part is read.
bool ArchiveStore::WriteBLOB(uint32_t handle, const std::string& path, std::string* error) {
  *error = "cannot write " + path;
  UniqueFile file = OpenFile(path.c_str(), "wb");
  if (!file || !CopyOut("blobs", "bytes", handle, file.get())) return false;
  std::vector<int64_t> parts;
  Run("SELECT rowid FROM blob_parts WHERE handle = ? ORDER BY part", {}, {handle},
      [&](sqlite3_stmt* row) { parts.push_back(sqlite3_column_int64(row, 0)); });
  for (int64_t part : parts) {
    if (!CopyOut("blob_parts", "bytes", part, file.get())) return false;
  }
  // fclose is checked because buffered data is only written out when the file is closed, so a full
  // disk may show up only here.
  if (std::fclose(file.release()) != 0) return false;
  error->clear();
  return true;
}

// A missing document and a NULL tag give the same error; an empty, non-NULL tag writes an empty
// file.
bool ArchiveStore::ExportTag(int64_t document, const std::string& path, std::string* error) {
  const std::lock_guard guard(lock_);
  bool hasTag = false;
  Run("SELECT tag IS NOT NULL FROM documents WHERE id = ?", {}, {document},
      [&](sqlite3_stmt* row) { hasTag = sqlite3_column_int(row, 0) != 0; });
  if (!hasTag) {
    *error = "no tag text of document " + std::to_string(document);
    return false;
  }
  *error = "cannot write " + path;
  UniqueFile file = OpenFile(path.c_str(), "wb");
  if (!file || !CopyOut("documents", "tag", document, file.get()) ||
      std::fclose(file.release()) != 0) {
    return false;
  }
  error->clear();
  return true;
}

// Shows at most the first 24 bytes in quotes, with each unprintable byte, quote and backslash as
// '.', and "..." after the closing quote when more bytes follow; a 30-byte text gives 24
// characters and "...". A missing row or a failed read gives "".
std::string ArchiveStore::Preview(const char* table, const char* column, int64_t row) {
  BlobHandle blob(db_, table, column, row, false);
  if (blob.handle == nullptr) return "\"\"";
  const int size = sqlite3_blob_bytes(blob.handle);
  char bytes[kPreviewBytes];
  const int count = std::min(size, kPreviewBytes);
  if (sqlite3_blob_read(blob.handle, bytes, count, 0) != SQLITE_OK) return "\"\"";
  std::string text = "\"";
  for (int i = 0; i < count; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    text += std::isprint(c) != 0 && c != '"' && c != '\\' ? static_cast<char>(c) : '.';
  }
  return text + (size > count ? "\"..." : "\"");
}

}  // namespace qvcs::archive_server
