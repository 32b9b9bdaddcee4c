#include "archive_store.h"

#include <sys/random.h>

#include <ctime>
#include <random>

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS sessions("
    " session_key INTEGER PRIMARY KEY,"
    " user_name TEXT NOT NULL,"
    " logon TEXT NOT NULL,"
    " opened_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS failed_entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " session_key INTEGER NOT NULL,"
    " user_name TEXT NOT NULL,"
    " source TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " logged_at TEXT NOT NULL);";

// Tries of a fresh key before the store is taken to be failing.
constexpr int kKeyTries = 16;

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
  uint32_t key = 0;
  while (key == 0) {
    if (getrandom(&key, sizeof key, 0) != sizeof key) {
      std::random_device device;
      key = device();
    }
  }
  return key;
}

std::string Column(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

std::unique_ptr<ArchiveStore> ArchiveStore::Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = "cannot open the store " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot create the schema in " + path + ": " + (message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<ArchiveStore>(new ArchiveStore(db));
}

ArchiveStore::~ArchiveStore() { sqlite3_close(db_); }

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

uint32_t ArchiveStore::OpenSession(const std::string& userName, const char* logon) {
  const std::lock_guard guard(lock_);
  for (int attempt = 0; attempt < kKeyTries; ++attempt) {
    const uint32_t key = RandomKey();
    const int rc = Run(
        "INSERT INTO sessions(user_name, logon, opened_at, session_key) VALUES(?, ?, ?, ?)",
        {userName, logon, UtcNow()}, {key}, [](sqlite3_stmt*) {});
    if (rc == SQLITE_DONE) return key;
    if (rc != SQLITE_CONSTRAINT) return 0;
  }
  return 0;
}

std::optional<SessionRecord> ArchiveStore::FindSession(uint32_t key) {
  const std::lock_guard guard(lock_);
  std::optional<SessionRecord> found;
  Run("SELECT user_name, logon FROM sessions WHERE session_key = ?", {}, {key},
      [&](sqlite3_stmt* row) { found = SessionRecord{key, Column(row, 0), Column(row, 1)}; });
  return found;
}

bool ArchiveStore::EndSession(uint32_t key) {
  const std::lock_guard guard(lock_);
  return Run("DELETE FROM sessions WHERE session_key = ?", {}, {key}, [](sqlite3_stmt*) {}) ==
             SQLITE_DONE &&
         sqlite3_changes(db_) > 0;
}

bool ArchiveStore::AddFailedEntry(const SessionRecord& session, const std::string& source,
                                  const std::string& reason) {
  const std::lock_guard guard(lock_);
  return Run("INSERT INTO failed_entries(user_name, source, reason, logged_at, session_key) "
             "VALUES(?, ?, ?, ?, ?)",
             {session.userName, source, reason, UtcNow()}, {session.key},
             [](sqlite3_stmt*) {}) == SQLITE_DONE;
}

void ArchiveStore::Dump(std::FILE* out) {
  const std::lock_guard guard(lock_);
  std::fprintf(out, "sessions:\n");
  Run("SELECT session_key, user_name, logon, opened_at FROM sessions ORDER BY opened_at, "
      "session_key",
      {}, {}, [&](sqlite3_stmt* row) {
        std::fprintf(out, "  %010u user=%s logon=%s opened=%s\n",
                     static_cast<uint32_t>(sqlite3_column_int64(row, 0)), Column(row, 1).c_str(),
                     Column(row, 2).c_str(), Column(row, 3).c_str());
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
