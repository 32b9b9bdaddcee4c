// The JSON request body of one exchange.
//
// The body names the target server, lists the Conversation's items in order
// (an integer as {"i" : n}, a byte run as {"d" : "<base64>"}), and carries
// the ResponseDescriptor and the relay connection identifier:
//
//   { "server" : { "type" : "VeZevedod", "name" : "srv1", "port" : 811 },
//     "data" : [{"i" : 0}, {"d" : "AQAAAAAAAAA="}], "response" : "H" ,
//     "connectionId" : "NewConection" }
//
// (on one line; the text is fixed byte for byte, the relay relies on it).
// Type, name and descriptor are written as they are, without escaping: they
// never hold a double quote or a backslash in this system.
//
// The body is written once, front to back, into one buffer allocated at its
// final size without zero-filling; byte runs are base64-encoded straight
// into it. Building it does not change the Conversation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "transport/relay_channel.h"

struct RequestBody {
  std::unique_ptr<char[]> text;  // NUL-terminated
  std::size_t length = 0;        // characters before the NUL

  std::string_view view() const { return {text.get(), length}; }
};

// The body for the channel's Conversation, or none: at once and silently for
// a channel, type or name of none; with a logged message for an empty
// Conversation ("Error calculating conversation size") or a buffer that
// cannot be allocated (the message quotes the ConversationSize estimate).
// A descriptor of none is the empty text.
std::optional<RequestBody> BuildJSONConversation(const RelayChannel* channel,
                                                 const char* serverType, const char* serverName,
                                                 int32_t port, const char* descriptor);
