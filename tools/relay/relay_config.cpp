#include "relay_config.h"

#include <charconv>
#include <string_view>

namespace qvcs::relay {

namespace {

// The JSON parser takes documents below 4 GiB.
constexpr uint64_t kMaxBytesSetting = uint64_t{3} << 30;
constexpr int64_t kMaxMillisSetting = int64_t{24} * 3600 * 1000;

bool ParseUnsigned(std::string_view text, uint64_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Digits with an optional K, M or G (binary multiples).
bool ParseSize(std::string_view text, uint64_t* bytes) {
  uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k': unit = uint64_t{1} << 10; break;
      case 'M':
      case 'm': unit = uint64_t{1} << 20; break;
      case 'G':
      case 'g': unit = uint64_t{1} << 30; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  uint64_t count = 0;
  if (!ParseUnsigned(text, &count) || count == 0 || count > kMaxBytesSetting / unit) return false;
  *bytes = count * unit;
  return true;
}

// Digits of seconds, or of milliseconds with "ms"; "s" may follow seconds.
bool ParseDuration(std::string_view text, std::chrono::milliseconds* duration) {
  int64_t scale = 1000;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.size() > 1 && text.back() == 's') {
    text.remove_suffix(1);
  }
  uint64_t count = 0;
  if (!ParseUnsigned(text, &count) || count == 0 ||
      count > static_cast<uint64_t>(kMaxMillisSetting / scale)) {
    return false;
  }
  *duration = std::chrono::milliseconds(static_cast<int64_t>(count) * scale);
  return true;
}

bool ParseCount(std::string_view text, int64_t low, int64_t high, int32_t* out) {
  uint64_t value = 0;
  if (!ParseUnsigned(text, &value) || value < static_cast<uint64_t>(low) ||
      value > static_cast<uint64_t>(high)) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

// Applies one option with its value; false when the value is not valid.
bool Apply(std::string_view name, std::string_view value, bool* allowGiven, RelayConfig* config) {
  if (name == "address") {
    config->address = std::string(value);
    return !value.empty();
  }
  if (name == "port") return ParseCount(value, 0, 65535, &config->port);
  if (name == "allow") {
    // The first --allow replaces the default list instead of adding to it.
    if (!*allowGiven) config->allow.entries.clear();
    *allowGiven = true;
    return AddAllowEntry(&config->allow, value) == 0;
  }
  if (name == "max-body") return ParseSize(value, &config->maxBodyBytes);
  if (name == "max-reply") return ParseSize(value, &config->maxReplyBytes);
  if (name == "idle-timeout") return ParseDuration(value, &config->idleTimeout);
  if (name == "reply-timeout") return ParseDuration(value, &config->replyTimeout);
  if (name == "http-timeout") return ParseDuration(value, &config->httpTimeout);
  if (name == "workers") return ParseCount(value, 1, 1024, &config->workers);
  if (name == "max-conversations") return ParseCount(value, 1, 1000000, &config->maxConversations);
  if (name == "log-level") {
    const auto level = ParseLogLevel(value);
    if (level) config->logLevel = *level;
    return level.has_value();
  }
  return false;
}

std::string_view LongName(std::string_view arg) {
  if (arg == "-a") return "address";
  if (arg == "-p") return "port";
  if (arg == "-A") return "allow";
  if (arg.substr(0, 2) == "--") return arg.substr(2);
  return {};
}

bool TakesValue(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "address",       "port",         "allow",   "max-body",          "max-reply", "idle-timeout",
      "reply-timeout", "http-timeout", "workers", "max-conversations", "log-level"};
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

OptionsResult ParseRelayOptions(int argc, const char* const* argv, RelayConfig* config,
                                std::string* error) {
  bool allowGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return OptionsResult::kHelp;
    std::string_view name = LongName(arg);
    std::string_view value;
    bool inlineValue = false;
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos && arg[1] == '-') {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (!TakesValue(name)) {
      *error = "unknown option " + std::string(arg);
      return OptionsResult::kUsageError;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = "option " + std::string(arg) + " needs a value";
        return OptionsResult::kUsageError;
      }
      value = argv[++i];
    }
    if (!Apply(name, value, &allowGiven, config)) {
      *error = "bad value for --" + std::string(name) + ": " + std::string(value);
      return OptionsResult::kUsageError;
    }
  }
  return OptionsResult::kRun;
}

const char* RelayUsage() {
  return "usage: qvcs-relay [options]\n"
         "Relays JSON requests posted over HTTP to servers over TCP.\n"
         "\n"
         "  -a, --address ADDR         listen address (default 127.0.0.1)\n"
         "  -p, --port N               listen port, 0 for any free one (default 3001)\n"
         "  -A, --allow ENTRY          admit servers: any, loopback, an address or a host\n"
         "                             name, each optionally with :port; repeatable; the\n"
         "                             first one replaces the default (loopback)\n"
         "      --max-body SIZE        largest request body (default 512M)\n"
         "      --max-reply SIZE       largest server reply (default 256M)\n"
         "      --idle-timeout TIME    a conversation unused this long is closed (default 120s)\n"
         "      --reply-timeout TIME   longest wait for a server's connect, take or bytes\n"
         "                             (default 60s)\n"
         "      --http-timeout TIME    longest wait for an HTTP client's bytes (default 30s)\n"
         "      --workers N            requests served at once (default 32)\n"
         "      --max-conversations N  conversations kept at once (default 4096)\n"
         "      --log-level LEVEL      none, error, info or debug (default info)\n"
         "  -h, --help                 this text\n"
         "\n"
         "SIZE is a number of bytes with an optional K, M or G, at most 3G; TIME is\n"
         "seconds, or milliseconds with the suffix ms.\n";
}

}  // namespace qvcs::relay
