// The relay's answers, in the grammar the tool parses:
//
//   { "connectionId" : "c7", "result" : [ {"i" : 265}, {"d" : "AQAAAA=="} ] }
//   { "connectionId" : "c7", "error" : "server timed out" }
//
// The identifier comes first (the tool adopts it before it looks further);
// the second member is "result" with the reply's items in order, values in
// unsigned decimal and byte runs in base64, or "error" with a short text.
// Identifiers and texts are the relay's own and never need escaping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reply_reader.h"

namespace qvcs::relay {

// Throw std::bad_alloc when the answer cannot be held.
std::string ResultAnswer(std::string_view id, const std::vector<ReplyItem>& reply);
std::string ErrorAnswer(std::string_view id, std::string_view text);

}  // namespace qvcs::relay
