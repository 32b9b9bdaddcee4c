/*
 * Turns an Outcome into the HTTP status and the short text a failure answer and its log line
 * carry, each by a plain switch with a fallback for values outside the enumerators.
 */
#include "outcome.h"

namespace qvcs::relay {

// Several outcomes share one status: the four upstream failures give 502, and the five capacity
// and shutdown outcomes give 503.
int32_t HttpStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk: return 200;
    case Outcome::kBadBody: return 400;
    case Outcome::kNotAllowed: return 403;
    case Outcome::kTooLarge: return 413;
    case Outcome::kUnresolved:
    case Outcome::kUnreachable:
    case Outcome::kClosed:
    case Outcome::kBadReply: return 502;
    case Outcome::kBusy:
    case Outcome::kOverloaded:
    case Outcome::kNoDescriptors:
    case Outcome::kStopping:
    case Outcome::kNoResources: return 503;
    case Outcome::kTimeout: return 504;
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer, which
  // gets 500.
  return 500;
}

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk: return "ok";
    case Outcome::kBadBody: return "bad request body";
    case Outcome::kTooLarge: return "request body too large";
    case Outcome::kNotAllowed: return "server not allowed";
    case Outcome::kUnresolved: return "server name does not resolve";
    case Outcome::kUnreachable: return "server unreachable";
    case Outcome::kClosed: return "server closed the connection";
    case Outcome::kBadReply: return "reply too large";
    case Outcome::kTimeout: return "server timed out";
    case Outcome::kBusy: return "too many conversations";
    case Outcome::kOverloaded: return "relay overloaded";
    case Outcome::kNoDescriptors: return "out of descriptors";
    case Outcome::kStopping: return "relay stopping";
    case Outcome::kNoResources: return "out of resources";
  }
  // The same kind of fallback, and like every text above it is lower case with no quotes.
  return "internal error";
}

}  // namespace qvcs::relay
