/*
 * Turns the relay's command line into a RelayConfig, whose fields start at their defaults.
 * ParseRelayOptions reads argv once and maps short flags to long names with LongName. It refuses
 * any name that TakesValue does not list, and takes each value from after an "=" or from the next
 * argument. Apply then checks and stores the value, and the parse stops at the first bad argument.
 * The rules that tie the TLS files together are checked only after every argument, so those
 * options may come in any order.
 */
#include "relay_config.h"

#include <arpa/inet.h>

#include <string_view>

#include "platform/quantity.h"

namespace qvcs::relay {

namespace {

// The JSON parser takes documents below 4 GiB.
constexpr uint64_t kMaxBytesSetting = uint64_t{3} << 30;
// Bounds --body-budget: it caps the bodies held together rather than one parsed document, so it
// may reach 2^40 bytes (1 TiB) instead of the 3 GiB cap for one body.
constexpr uint64_t kMaxBudgetSetting = uint64_t{1} << 40;
// Upper bound of every TIME option.
constexpr std::chrono::milliseconds kMaxTimeSetting = std::chrono::hours(24);

// Sizes run from 1 byte to 3 GiB, so "0" is refused; used for both per-message limits.
bool ParseSize(std::string_view text, uint64_t* bytes) {
  return ParseByteSize(text, 1, kMaxBytesSetting, bytes);
}

bool ParseTime(std::string_view text, std::chrono::milliseconds* duration) {
  return ParseDuration(text, std::chrono::milliseconds(1), kMaxTimeSetting, duration);
}

bool ParseCount(std::string_view text, int64_t low, int64_t high, int32_t* out) {
  int64_t value = 0;
  // The later narrowing to int32_t loses nothing, since every caller's upper bound (65535, 1024,
  // 1000000) fits; *out is written only on success.
  if (!ParseNumber(text, low, high, &value)) return false;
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
    // AddAllowEntry reports success as 0; the entry joins either the list just cleared or the
    // entries from earlier --allow options.
    return AddAllowEntry(&config->allow, value) == 0;
  }
  if (name == "max-body") return ParseSize(value, &config->maxBodyBytes);
  if (name == "max-reply") return ParseSize(value, &config->maxReplyBytes);
  if (name == "body-budget") return ParseByteSize(value, 1, kMaxBudgetSetting, &config->bodyBudget);
  if (name == "idle-timeout") return ParseTime(value, &config->idleTimeout);
  if (name == "link-idle-timeout") return ParseTime(value, &config->linkIdleTimeout);
  if (name == "reply-timeout") return ParseTime(value, &config->replyTimeout);
  if (name == "http-timeout") return ParseTime(value, &config->httpTimeout);
  if (name == "workers") return ParseCount(value, 1, 1024, &config->workers);
  if (name == "max-conversations") return ParseCount(value, 1, 1000000, &config->maxConversations);
  if (name == "tls-cert") config->tls.certificate = std::string(value);
  if (name == "tls-key") config->tls.key = std::string(value);
  if (name == "tls-ca") config->tls.chain = std::string(value);
  // Only the three names above reach here with this prefix, because ParseRelayOptions passes on
  // just the names TakesValue lists; all three share this check that a file was named.
  if (name.substr(0, 4) == "tls-") return !value.empty();
  if (name == "log-level") {
    const auto level = ParseLogLevel(value);
    // The level changes only when the text parses; otherwise the old level stays and false fails
    // the parse.
    if (level) config->logLevel = *level;
    return level.has_value();
  }
  return false;
}

// Short flags map to fixed names. A "--" option keeps everything after the dashes, "=value"
// included, so "--port=8080" gives "port=8080" for the caller to split. Anything else, "-p=5"
// among them, gives an empty name that TakesValue refuses.
std::string_view LongName(std::string_view arg) {
  if (arg == "-a") return "address";
  if (arg == "-p") return "port";
  if (arg == "-A") return "allow";
  if (arg.substr(0, 2) == "--") return arg.substr(2);
  return {};
}

bool TakesValue(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "address",       "port",         "allow",        "max-body",
      "max-reply",     "body-budget",  "idle-timeout", "link-idle-timeout",
      "reply-timeout", "http-timeout", "workers",      "max-conversations",
      "log-level",     "tls-cert",     "tls-key",      "tls-ca"};
  // Every listed option takes a value; the list must name exactly the options Apply handles, or a
  // valid option is refused before it reaches Apply.
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  if (address == "localhost") return true;
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

OptionsResult ParseRelayOptions(int argc, const char* const* argv, RelayConfig* config,
                                std::string* error) {
  bool allowGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help wins over anything after it, but the options before it have already been written into
    // config.
    if (arg == "-h" || arg == "--help") return OptionsResult::kHelp;
    std::string_view name = LongName(arg);
    std::string_view value;
    bool inlineValue = false;
    // Only a long option is split: "--max-body=1G" gives name "max-body" and value "1G", while
    // "--address=" gives an empty value that Apply refuses.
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
      // The next argument is taken as the value even when it looks like an option, so "--address
      // --port" sets the address to "--port".
      value = argv[++i];
    }
    if (!Apply(name, value, &allowGiven, config)) {
      *error = "bad value for --" + std::string(name) + ": " + std::string(value);
      return OptionsResult::kUsageError;
    }
  }
  const TlsFiles& tls = config->tls;
  if (tls.certificate.empty() != tls.key.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return OptionsResult::kUsageError;
  }
  if (!tls.chain.empty() && tls.certificate.empty()) {
    *error = "--tls-ca needs --tls-cert and --tls-key";
    return OptionsResult::kUsageError;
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
         "      --body-budget SIZE     request bodies held at once; a larger body that\n"
         "                             would pass it is refused with 503 (default 1G)\n"
         "      --idle-timeout TIME    a conversation unused this long is forgotten\n"
         "                             (default 120s)\n"
         "      --link-idle-timeout TIME\n"
         "                             a server connection unused this long is closed\n"
         "                             (default 10s)\n"
         "      --reply-timeout TIME   longest wait for a server's connect, take or bytes\n"
         "                             (default 60s)\n"
         "      --http-timeout TIME    time for a request's head and body, plus 1s per MiB\n"
         "                             of body; also the keep-alive idle time (default 30s)\n"
         "      --workers N            requests served at once (default 32)\n"
         "      --max-conversations N  conversations kept at once (default 4096, at most\n"
         "                             what the descriptor limit allows)\n"
         "      --log-level LEVEL      none, error, info or debug (default info)\n"
         "      --tls-cert FILE        serve https with this PEM certificate (and chain)\n"
         "      --tls-key FILE         the PEM private key of --tls-cert\n"
         "      --tls-ca FILE          PEM intermediate certificates sent after it\n"
         "  -h, --help                 this text\n"
         "\n"
         "SIZE is a number of bytes with an optional K, M or G, at most 3G; TIME is\n"
         "seconds, or milliseconds with the suffix ms.\n";
}

}  // namespace qvcs::relay
