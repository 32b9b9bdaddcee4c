// The archive server's store: one SQLite file.
//
// The schema is created on first use. Tables:
//
//   sessions        session_key (unsigned 32-bit, the key), user_name,
//                   logon ('password' or 'sid'), opened_at (UTC text)
//   failed_entries  id, session_key, user_name, source, reason, logged_at
//
// Sessions live here, keyed by their session key, not by a TCP
// connection: a session opened by one run is used and ended by a later
// run, also after a restart of the server. Every call is safe from any
// thread (one connection, used under a lock).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct SessionRecord {
  uint32_t key = 0;
  std::string userName;
  std::string logon;  // "password" or "sid"
};

class ArchiveStore {
 public:
  // Opens (creating file and schema when needed). None with `error` set.
  static std::unique_ptr<ArchiveStore> Open(const std::string& path, std::string* error);
  ~ArchiveStore();
  ArchiveStore(const ArchiveStore&) = delete;
  ArchiveStore& operator=(const ArchiveStore&) = delete;

  // Opens a session under a fresh random key (not 0, not in use). The key,
  // or 0 when the store fails.
  uint32_t OpenSession(const std::string& userName, const char* logon);

  // The session of `key`, or none.
  std::optional<SessionRecord> FindSession(uint32_t key);

  // Ends the session of `key`. True when there was one.
  bool EndSession(uint32_t key);

  // Records a failed entry. True when stored.
  bool AddFailedEntry(const SessionRecord& session, const std::string& source,
                      const std::string& reason);

  // Writes what the store holds, table by table, as text.
  void Dump(std::FILE* out);

 private:
  explicit ArchiveStore(sqlite3* db) : db_(db) {}

  // Runs one statement with text and integer parameters bound in order.
  // SQLITE_DONE or SQLITE_ROW (the first row is left to `row`), else the
  // error code.
  template <typename Row>
  int Run(const char* sql, std::initializer_list<std::string> texts,
          std::initializer_list<int64_t> numbers, Row&& row);

  std::mutex lock_;
  sqlite3* db_;
};
