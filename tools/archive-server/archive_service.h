// The archive server's answers to the requests of one call.
//
// ServeRequest reads one request of an accepted call and answers it; the
// server (archive_server.h) serves a call's requests one after another
// until the peer closes (the relay keeps one TCP connection per
// conversation). Requests are answered so: connect (1) and status (8)
// through the listener, logon (6003), SID logon (6006), logoff (6004), BLOB type (4020) and failed
// entry (3078) here, uploads, containers and adds (4000, 3006, 4006, 3061, 3062) in
// document_service.h and the lookup (3052) in lookup_service.h. Every request gets one log line on
// standard error at level info: time, peer, message id, the session key's first digits, outcome
// (names from the network escaped); never a password.
//
// A request its protocol level does not have (3061 below 260, 3062 below
// 261, 4020 below 265, 3078 below 272), a request that needs a session but names none the store
// knows, a message id the server does not serve and a payload length beyond its limit are all
// refused alike: the server answers the header (3, 0) (the client's "not logged on") and closes the
// connection. Closing matters: the relay reads a reply by its descriptor and would otherwise wait
// for values that never come.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive_store.h"
#include "server/server_call.h"
#include "server_config.h"

namespace qvcs::archive_server {

// Payload limits, checked before anything is allocated.
inline constexpr int32_t kMaxNameBytes = 1024;  // user name, SID, type name
inline constexpr int32_t kMaxSourceBytes = 4096;
inline constexpr int32_t kMaxReasonBytes = 65536;

// The text the server sends for a type name it does not know.
inline constexpr char kUnknownTypeText[] = "BLOB type name is not known to this server";

class PayloadBudget;

struct ServiceContext {
  const ServerConfig* config = nullptr;
  ArchiveStore* store = nullptr;
  // Where payloads too large to hold in memory wait for the store, and the
  // bytes all calls may hold in memory (none: no limit).
  std::string spoolDirectory = ".";
  PayloadBudget* budget = nullptr;
};

// What became of one request: the log's outcome text, and whether the call
// ends after the answer.
struct RequestOutcome {
  std::string text;
  bool close = false;
};

// The minimal level of a message this server answers, or -1 for a message
// it does not serve.
int32_t MessageLevel(int32_t messageId);

// Answers one request whose header the listener handed back: reads its
// payload and leaves the answer in the call's pending items.
RequestOutcome HandleRequest(const ServiceContext& context, QvCSCall* call,
                             const QvCSHeader& header);

// Serves the call's next request. True when the call goes on (its socket
// is still open).
bool ServeRequest(const ServiceContext& context, QvCSCall* call);

// The log line of one request of `service` ("archive" or "login"): peer,
// message id, the session key's first digits (archive requests), outcome.
void LogRequest(LogLevel configured, const char* service, const QvCSCall* call,
                const QvCSHeader& header, const std::string& outcome);

}  // namespace qvcs::archive_server
