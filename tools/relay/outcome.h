// What became of one exchange, and how the relay tells it.
//
// Every failure the relay can meet is one of these. The HTTP status lets
// clients other than the tool see what happened (the tool looks only at the
// answer); the text is the short "error" of a failure answer and the word in
// the request's log line. None of them quotes the client's or the server's
// bytes.
#pragma once

#include <cstdint>

namespace qvcs::relay {

enum class Outcome {
  kOk,
  kBadBody,        // 400: not the expected JSON, or a bad item or descriptor
  kTooLarge,       // 413: the body is over the configured bound
  kNotAllowed,     // 403: the server is not on the allow-list
  kUnresolved,     // 502: the server's name does not resolve
  kUnreachable,    // 502: no connection to the server could be made
  kClosed,         // 502: the server closed the connection or reset it
  kBadReply,       // 502: a reply length over the bound
  kTimeout,        // 504: the server did not connect, take or send in time
  kBusy,           // 503: no room for another conversation
  kOverloaded,     // 503: request bodies in flight are at their budget
  kNoDescriptors,  // 503: the relay ran out of file descriptors
  kStopping,       // 503: the relay is shutting down
  kNoResources,    // 503: no memory for a buffer, or no randomness for an identifier
};

int32_t HttpStatusOf(Outcome outcome);

// A short lower-case text without quotes or backslashes, safe to put
// into a JSON string as it is.
const char* OutcomeText(Outcome outcome);

}  // namespace qvcs::relay
