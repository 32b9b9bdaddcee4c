// The archive server's settings: the command line and the config file.
//
// The config file names who may log on and which BLOB type names the
// server knows beyond the built-in ones, in three sections of lines
// "name = value" (blanks around both are dropped; '#' or ';' starts a
// comment line; empty lines are skipped):
//
//   [users]        user = password     (at most 19 characters)
//   [sids]         SID = user          (the user need not have a password)
//   [types]        NAME = number       (a decimal BLOB type number, not 0)
//   [validation]   table = FILE        (a table file, see docs/qvcs-tags.1;
//                                       relative to the config file's folder)
//                  adds = yes | no     (check the tag text of every add too)
//
// Without a table, a validation request only checks that every line is
// "name:value"; with one, tag texts are checked against it by the field
// validator (fields/tag_validation.h) and its report is the answer. With
// adds = yes, an add whose tag text the table refuses stores nothing.
//
// User names, passwords and SIDs are compared exactly; type names without
// regard to case. The login service's sections are in login_config.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/logging/service_log.h"
#include "fields/table_definition.h"
#include "login_config.h"

namespace qvcs::archive_server {

struct ServerAccounts {
  std::map<std::string, std::string> passwords;  // user -> password
  std::map<std::string, std::string> sids;       // SID -> user
  std::map<std::string, uint32_t> types;         // upper-case name -> number
  LoginConfig login;                             // [login] and [servers]
  // [validation]: the table tag texts are checked against (none: lines
  // only), and whether adds are checked too.
  std::shared_ptr<const TableDefinition> tagTable;
  bool checkAdds = false;
};

// Switches that make the server misbehave on purpose, for tests.
struct ServerSwitches {
  std::set<int32_t> drop;     // close without an answer
  std::set<int32_t> shortly;  // answer the first 4 bytes only, then close
  std::set<int32_t> refuse;   // answer "not logged on", then close
  bool refuseLogons = false;  // every logon fails
  // Refuse every document, BLOB and container with status 4 and this error
  // number (the confirmation of an upload, the result of an add).
  std::optional<int32_t> refuseStore;
  bool lock = false;  // uploads answer lock status 5
};

struct ServerConfig {
  std::string address = "127.0.0.1";
  int32_t port = 3002;     // 0: a free one
  int32_t loginPort = -1;  // the login service's port, 0 for a free one; -1: not served
  int32_t level = 274;     // the protocol level sent at connect
  std::optional<std::string> configFile;
  std::string storeFile = "qvcs-archive.db";
  std::optional<std::string> keyFile;  // the server key counter
  std::chrono::milliseconds callTimeout{std::chrono::seconds(30)};
  // The longest a request may take from its first byte to its answer.
  std::chrono::milliseconds requestDeadline{std::chrono::minutes(15)};
  // How long a stop waits for the requests in progress.
  std::chrono::milliseconds grace{std::chrono::seconds(10)};
  // A session unused for longer has expired.
  std::chrono::milliseconds sessionIdle{std::chrono::hours(1)};
  // Connections open at once; 0: as many as the descriptor limit allows
  // (which the server raises to its hard limit), at least 1024.
  int32_t maxConnections = 0;
  // The largest upload, entry or tag text taken; a protocol length is
  // 32-bit, so at most 2147483647 (tag and full-text files at most 4 MiB).
  int64_t maxUpload = INT32_MAX;
  // Commits flushed to the disk before they are acknowledged; off only
  // for measurements.
  bool durable = true;
  LogLevel logLevel = LogLevel::kInfo;
  bool dump = false;
  // Export modes: the bytes of one BLOB, or the tag text of one document,
  // to a file.
  std::optional<std::pair<uint32_t, std::string>> exportBLOB;
  std::optional<std::pair<int64_t, std::string>> exportTag;
  ServerAccounts accounts;
  ServerSwitches switches;
};

enum class ServerOptionsResult { kRun, kHelp, kUsageError };

// Fills `config` from the arguments (argv[0] is skipped) and reads the
// config file they name. On kUsageError `error` holds one line.
ServerOptionsResult ParseServerOptions(int argc, const char* const* argv, ServerConfig* config,
                                       std::string* error);

// Reads the accounts and types of a config file. True, or false with one
// line naming the file, the line number and the fault in `error`.
bool ReadAccounts(const std::string& path, ServerAccounts* accounts, std::string* error);

// The --help text.
const char* ServerUsage();

}  // namespace qvcs::archive_server
