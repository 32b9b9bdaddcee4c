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
//
// An exchange empties its Conversation right after the post, so it may let
// the body take over the storage of its largest data item instead: a block
// made by NewDataBlock has room behind its bytes for a whole body, and its
// bytes are encoded in place, so an upload of N bytes needs about 4N/3 bytes
// of memory in all rather than N plus a body of 4N/3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "transport/relay_channel.h"

// Room for the rest of a body (its head, the other items, the descriptor
// and the identifier) that a data block keeps behind its encoded bytes.
inline constexpr std::size_t kDataBlockBodyRoom = 16384;

struct RequestBody {
  std::unique_ptr<char[]> text;  // a buffer of its own, or
  std::vector<uint8_t> storage;  // the storage of the data block it was built over
  std::size_t length = 0;        // characters before the terminating NUL

  const char* data() const {
    return text ? text.get() : reinterpret_cast<const char*>(storage.data());
  }
  std::string_view view() const { return {data(), length}; }
};

// A data block of `count` zero bytes whose storage has room for a whole
// request body that carries it (see TakeJSONConversation). Throws
// std::bad_alloc like any allocation.
std::vector<uint8_t> NewDataBlock(std::size_t count);

// The body for the channel's Conversation, or none: at once and silently for
// a channel, type or name of none; with a logged message for an empty
// Conversation ("Error calculating conversation size") or a buffer that
// cannot be allocated (the message quotes the ConversationSize estimate).
// A descriptor of none is the empty text.
std::optional<RequestBody> BuildJSONConversation(const RelayChannel* channel,
                                                 const char* serverType, const char* serverName,
                                                 int32_t port, const char* descriptor);

// The same body, for an exchange that empties the Conversation next: when a
// data item is a block from NewDataBlock (the largest such, if several),
// the body is written over that item's bytes in its storage and takes the
// storage over, leaving the item without bytes; otherwise as
// BuildJSONConversation.
std::optional<RequestBody> TakeJSONConversation(RelayChannel* channel, const char* serverType,
                                                const char* serverName, int32_t port,
                                                const char* descriptor);
