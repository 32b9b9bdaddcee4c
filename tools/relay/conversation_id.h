// Conversation identifiers.
//
// An identifier is what admits a client to a conversation and so to the
// server connections it holds: it must not be guessable. Each is 128 bits
// from the kernel's random source, written as 32 lower-case hexadecimal
// digits (well within the 119 characters a client keeps, and nothing that
// needs quoting in JSON or a URL).
#pragma once

#include <string>

namespace qvcs::relay {

// A fresh identifier in `id`. false when the random source fails.
bool NewConversationId(std::string* id);

}  // namespace qvcs::relay
