// The relay's settings and the command line that sets them.
//
// Defaults suit a relay beside the tool on one machine: loopback listener on
// port 3001 (the tool's built-in login-service URL) that forwards to loopback
// servers only. Every bound (body, bodies in flight, reply, timeouts,
// workers, conversations) is finite, so no client and no server can hold the
// relay's memory, threads or descriptors without limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "allow_list.h"
#include "relay_log.h"
#include "tls_context.h"

namespace qvcs::relay {

struct RelayConfig {
  std::string address = "127.0.0.1";
  int32_t port = 3001;  // 0: any free port (the listening line tells which)
  AllowList allow = DefaultAllowList();
  uint64_t maxBodyBytes = uint64_t{512} << 20;
  uint64_t maxReplyBytes = uint64_t{256} << 20;  // bytes of one server reply
  uint64_t bodyBudget = uint64_t{1} << 30;       // bytes of request bodies held at once
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  std::chrono::milliseconds linkIdleTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds replyTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds httpTimeout{std::chrono::seconds(30)};
  int32_t workers = 32;
  int32_t maxConversations = 4096;
  LogLevel logLevel = LogLevel::kInfo;
  TlsFiles tls;  // https when a certificate is named, plain HTTP otherwise
};

// Whether the listen address is a loopback one (127.0.0.0/8, ::1 or
// "localhost"), which only this machine reaches.
bool IsLoopbackAddress(std::string_view address);

// What the command line asks for.
enum class OptionsResult { kRun, kHelp, kUsageError };

// Fills `config` from the arguments (argv[0] is skipped). On kUsageError
// `error` holds one line naming the offending argument.
OptionsResult ParseRelayOptions(int argc, const char* const* argv, RelayConfig* config,
                                std::string* error);

// The --help text.
const char* RelayUsage();

}  // namespace qvcs::relay
