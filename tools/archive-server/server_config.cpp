/*
 * Turns the command line and the optional config file into a ServerConfig. ParseServerOptions
 * walks argv once and writes each recognized option straight into the config. The config file it
 * names is read by ReadAccounts only after every argument has been taken, so the position of -c
 * among the options does not matter. ReadAccounts reads the file line by line, tracks the current
 * [section] and handles each name = value line by that section; login sections go to
 * ReadLoginLine. Both stop at the first fault and report it as one line, and anything stored
 * before that stays in place.
 */
#include "server_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "fields/table_file.h"
#include "platform/quantity.h"

namespace qvcs::archive_server {

namespace {

// Passwords travel in a 20-byte field with their terminator.
constexpr std::size_t kMaxPasswordLength = 19;

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF line ends reads
// like one with LF; a string of only these gives an empty result.
std::string Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values. Used
// so [types] names match without regard to case.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A protocol length is 32-bit: "2G" means all of it there is.
bool ParseUploadLimit(const std::string& text, int64_t* out) {
  // ParseByteSize accepts 1 to 2^31 (2147483648) bytes; the min below folds that top value into
  // 2147483647, the largest a signed 32-bit length holds.
  uint64_t bytes = 0;
  if (!ParseByteSize(text, 1, uint64_t{1} << 31, &bytes)) return false;
  *out = static_cast<int64_t>(std::min<uint64_t>(bytes, INT32_MAX));
  return true;
}

// Accepts times from 1 ms to 24 hours, in whatever syntax ParseDuration reads.
bool ParseTime(const std::string& text, std::chrono::milliseconds* out) {
  return ParseDuration(text, std::chrono::milliseconds(1), std::chrono::hours(24), out);
}

}  // namespace

// Entries are written into `accounts` as they are read, so a false return leaves those from
// earlier lines in place. A repeated name in a section replaces the earlier value.
bool ReadAccounts(const std::string& path, ServerAccounts* accounts, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the config file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Empty until the first header line; every name = value line is handled by the section then in
  // force.
  std::string section;
  std::string line;
  // Line numbers count from 1 and include skipped lines, so an error points at the real line in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string text = Trim(line);
    // Sets the error as path:line: text and yields false, so `return fail(...)` ends the whole
    // read.
    const auto fail = [&](const std::string& what) {
      *error = path + ":" + std::to_string(number) + ": " + what;
      return false;
    };
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    // The header is checked after trimming, and the name between the brackets is trimmed again, so
    // "[ users ]" selects users.
    if (text.front() == '[') {
      if (text.back() != ']') return fail("a section line must end in ']'");
      section = Trim(std::string_view(text).substr(1, text.size() - 2));
      if (section != "users" && section != "sids" && section != "types" &&
          section != "validation" && !IsLoginSection(section)) {
        return fail("unknown section [" + section + "]");
      }
      continue;
    }
    // The split is at the first '=', so a password or other value may itself contain '='.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return fail("expected name = value");
    const std::string name = Trim(std::string_view(text).substr(0, equals));
    const std::string value = Trim(std::string_view(text).substr(equals + 1));
    if (name.empty()) return fail("empty name");
    std::string what;
    if (IsLoginSection(section)) {
      if (!ReadLoginLine(section, name, value, &accounts->login, &what)) return fail(what);
    } else if (section == "users") {
      // An empty password passes this check; only more than 19 characters is refused.
      if (value.size() > kMaxPasswordLength) return fail("password longer than 19 characters");
      accounts->passwords[name] = value;
    } else if (section == "sids") {
      if (value.empty()) return fail("a SID needs a user name");
      accounts->sids[name] = value;
    } else if (section == "validation" && name == "table") {
      // A relative table path is taken from the config file's folder; an absolute one replaces the
      // folder, as std::filesystem's operator/ does. A later table line replaces an earlier table.
      const std::filesystem::path file =
          std::filesystem::path(path).parent_path() / std::filesystem::path(value);
      std::string why;
      std::unique_ptr<TableDefinition> table = ReadTableFile(file.string(), &why);
      if (!table) return fail("table file: " + why);
      // The table passes from sole ownership into a shared pointer to const.
      accounts->tagTable = std::move(table);
    } else if (section == "validation" && name == "adds") {
      if (value != "yes" && value != "no") return fail("adds takes yes or no");
      accounts->checkAdds = value == "yes";
    } else if (section == "validation") {
      return fail("unknown setting " + name + " in [validation]");
    } else if (section == "types") {
      int64_t number64 = 0;
      // Type numbers range from 1 to 4294967295. They are parsed as 64-bit so the top of the range
      // fits, then narrowed without loss. Names are stored upper-cased, so "Doc" and "DOC" share
      // one slot and the later line wins.
      if (!ParseNumber(value, 1, UINT32_MAX, &number64)) return fail("bad BLOB type number");
      accounts->types[Upper(name)] = static_cast<uint32_t>(number64);
    } else {
      return fail("a line outside any section");
    }
  }
  return true;
}

ServerOptionsResult ParseServerOptions(int argc, const char* const* argv, ServerConfig* config,
                                       std::string* error) {
  // Starts at 1 to skip the program name. Options that take a value may advance i themselves
  // through the value lambda below.
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    std::optional<std::string> inlineValue;
    // Only arguments starting with "--" may carry "=value", so "-p=5" stays one unknown argument.
    // For an option that takes no value, such as "--dump=x", the part after '=' is dropped unread.
    if (option.rfind("--", 0) == 0) {
      const std::size_t equals = option.find('=');
      if (equals != std::string::npos) {
        inlineValue = option.substr(equals + 1);
        option.resize(equals);
      }
    }
    const auto usage = [&](const std::string& what) {
      *error = what;
      return ServerOptionsResult::kUsageError;
    };
    // The option's value: inline, or the next argument.
    const auto value = [&]() -> std::optional<std::string> {
      // Taking the next argument increments i, so the loop does not read it again as an option. At
      // the end of argv there is no value.
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    // False when the value is missing or when ParseNumber refuses it for the range low to high.
    const auto number = [&](int64_t low, int64_t high, int64_t* out) {
      const std::optional<std::string> text = value();
      return text && ParseNumber(*text, low, high, out);
    };
    // A message id may be any 32-bit number; the set absorbs repeats of the same id.
    const auto messages = [&](std::set<int32_t>* into) {
      int64_t id = 0;
      if (!number(INT32_MIN, INT32_MAX, &id)) return false;
      into->insert(static_cast<int32_t>(id));
      return true;
    };
    int64_t n = 0;
    // Help returns at once, so later arguments are not checked and the config file is not read.
    if (option == "-h" || option == "--help") return ServerOptionsResult::kHelp;
    if (option == "-p" || option == "--port") {
      if (!number(0, 65535, &n)) return usage(option + " needs a port from 0 to 65535");
      config->port = static_cast<int32_t>(n);
    } else if (option == "-a" || option == "--address") {
      const std::optional<std::string> text = value();
      if (!text || text->empty()) return usage(option + " needs an address");
      config->address = *text;
    } else if (option == "--login-port") {
      if (!number(0, 65535, &n)) return usage(option + " needs a port from 0 to 65535");
      config->loginPort = static_cast<int32_t>(n);
    } else if (option == "-l" || option == "--level") {
      if (!number(1, INT32_MAX, &n)) return usage(option + " needs a positive protocol level");
      config->level = static_cast<int32_t>(n);
    } else if (option == "-c" || option == "--config") {
      // The optional itself is assigned, so a repeated -c keeps only the last name.
      config->configFile = value();
      if (!config->configFile) return usage(option + " needs a file name");
    } else if (option == "-s" || option == "--store") {
      const std::optional<std::string> text = value();
      if (!text || text->empty()) return usage(option + " needs a file name");
      config->storeFile = *text;
    } else if (option == "-k" || option == "--key-file") {
      config->keyFile = value();
      if (!config->keyFile) return usage(option + " needs a file name");
    } else if (option == "--timeout") {
      const std::optional<std::string> text = value();
      if (!text || !ParseTime(*text, &config->callTimeout)) {
        return usage(option + " needs a time (seconds, or milliseconds with ms)");
      }
    } else if (option == "--request-deadline" || option == "--grace" ||
               option == "--session-idle") {
      // One branch serves three options: the conditional picks which member the parsed time goes
      // into, and --request-deadline is the remaining case.
      std::chrono::milliseconds* into = option == "--grace"          ? &config->grace
                                        : option == "--session-idle" ? &config->sessionIdle
                                                                     : &config->requestDeadline;
      const std::optional<std::string> text = value();
      if (!text || !ParseTime(*text, into)) {
        return usage(option + " needs a time (seconds, or milliseconds with ms)");
      }
    } else if (option == "--max-connections") {
      if (!number(1, 65536, &n)) return usage(option + " needs a number from 1 to 65536");
      config->maxConnections = static_cast<int32_t>(n);
    } else if (option == "--log-level") {
      const std::optional<std::string> text = value();
      const std::optional<LogLevel> level = text ? ParseLogLevel(*text) : std::nullopt;
      if (!level) return usage(option + " needs none, error, info or debug");
      config->logLevel = *level;
    } else if (option == "--sync") {
      const std::optional<std::string> text = value();
      if (!text || (*text != "full" && *text != "off")) return usage(option + " needs full or off");
      // Only "full" turns durability on; "off" is the one other value let through.
      config->durable = *text == "full";
    } else if (option == "--dump") {
      config->dump = true;
    } else if (option == "--drop") {
      if (!messages(&config->switches.drop)) return usage(option + " needs a message id");
    } else if (option == "--short") {
      if (!messages(&config->switches.shortly)) return usage(option + " needs a message id");
    } else if (option == "--refuse") {
      if (!messages(&config->switches.refuse)) return usage(option + " needs a message id");
    } else if (option == "--refuse-logons") {
      config->switches.refuseLogons = true;
    } else if (option == "--refuse-store") {
      // Any 32-bit number is allowed, 0 and negatives included, and setting it engages
      // refuseStore.
      if (!number(INT32_MIN, INT32_MAX, &n)) return usage(option + " needs an error number");
      config->switches.refuseStore = static_cast<int32_t>(n);
    } else if (option == "--lock") {
      config->switches.lock = true;
    } else if (option == "--max-upload") {
      const std::optional<std::string> text = value();
      if (!text || !ParseUploadLimit(*text, &config->maxUpload)) {
        return usage(option + " needs a size from 1 to 2147483647 (suffix K, M or G)");
      }
    } else if (option == "--export-blob" || option == "--export-tag") {
      int64_t id = 0;
      // --export-blob takes a 32-bit handle from 1 to 4294967295, and --export-tag a positive
      // 64-bit document number. Both then need a file name as a second value.
      if (!number(1, option == "--export-blob" ? int64_t{UINT32_MAX} : INT64_MAX, &id)) {
        return usage(option + " needs a number and a file name");
      }
      const std::optional<std::string> file = value();
      if (!file || file->empty()) return usage(option + " needs a number and a file name");
      if (option == "--export-blob") {
        // emplace replaces a pair from an earlier use of the same option, so only the last export
        // of each kind is kept.
        config->exportBLOB.emplace(static_cast<uint32_t>(id), *file);
      } else {
        config->exportTag.emplace(id, *file);
      }
    } else {
      return usage("unknown argument " + option);
    }
  }
  // Read last, after every option; a failure here is returned as a usage error, with the file,
  // line and fault already in `error`.
  if (config->configFile && !ReadAccounts(*config->configFile, &config->accounts, error)) {
    return ServerOptionsResult::kUsageError;
  }
  return ServerOptionsResult::kRun;
}

const char* ServerUsage() {
  return "usage: qvcs-archive-server [options]\n"
         "A reference archive server: sessions, BLOB types, BLOBs, documents, containers,\n"
         "failed entries and tag validation.\n"
         "\n"
         "  -p, --port N             archive port, 0 for any free one (default 3002)\n"
         "  -a, --address ADDR       listen address (default 127.0.0.1)\n"
         "      --login-port N       serve the login service too, on port N (0: any free one)\n"
         "  -l, --level N            protocol level sent at connect (default 274)\n"
         "  -c, --config FILE        users, passwords, SIDs and BLOB type names\n"
         "  -s, --store FILE         SQLite store (default qvcs-archive.db)\n"
         "  -k, --key-file FILE      server key counter file (default: keys are 0)\n"
         "      --timeout TIME       longest wait for a caller's bytes (default 30s)\n"
         "      --request-deadline TIME  longest time for one request (default 900s)\n"
         "      --grace TIME         how long a stop waits for requests in progress (default 10s)\n"
         "      --session-idle TIME  a session unused this long expires (default 3600s)\n"
         "      --max-connections N  connections open at once (default: the descriptor limit)\n"
         "      --max-upload SIZE    largest upload or entry (default and at most 2G)\n"
         "      --sync full|off      flush every commit to the disk (default full; off only\n"
         "                           for measurements: a machine crash may lose documents)\n"
         "      --log-level LEVEL    none, error, info or debug (default info)\n"
         "      --dump               print what the store holds and exit\n"
         "      --export-blob HANDLE FILE  write the bytes of a BLOB to FILE and exit (a\n"
         "                           container's pages to FILE.1, FILE.2, ...)\n"
         "      --export-tag DOC FILE      write the tag text of document DOC to FILE and exit\n"
         "  -h, --help               this text\n"
         "\n"
         "Switches for tests (each repeatable, MSG a message id):\n"
         "      --drop MSG           close the connection instead of answering MSG\n"
         "      --short MSG          answer MSG with its first 4 bytes only, then close\n"
         "      --refuse MSG         answer MSG \"not logged on\", then close\n"
         "      --refuse-logons      every logon fails\n"
         "      --refuse-store ERR   refuse every BLOB, container and document with error ERR\n"
         "      --lock               answer every upload \"locked\" (lock status 5)\n"
         "\n"
         "TIME is seconds, or milliseconds with the suffix ms; SIZE is bytes, or K, M or G.\n";
}

}  // namespace qvcs::archive_server
