// Conversation: the items of one request, in the order they were appended.
//
// An item is either one signed 32-bit integer or one run of bytes. The
// request body carries them in order and the relay writes them to the
// server as one byte stream (an integer as 4 bytes, least significant
// first; a run as its bytes). The Conversation owns every item and every
// byte run: a run is moved in, never copied, so a large upload is held once.
// It is rendered by the request body builder and emptied after every
// exchange, whatever its outcome.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

struct RelayChannel;

struct ConversationItem {
  // An integer item's value (32-bit); for a data item, its byte count.
  int64_t value = 0;
  // A data item's bytes; none marks an integer item.
  std::optional<std::vector<uint8_t>> data;
};

// Items keep their address while later ones are appended.
using Conversation = std::list<ConversationItem>;

// Appends an integer item. The new item, or none when the channel is none
// or the item cannot be allocated (logged; the list is unchanged).
ConversationItem* ConversationAddInteger(RelayChannel* channel, int32_t value);

// Appends a data item that takes over `block`; its value is the byte count.
// None as for ConversationAddInteger; the block is released then.
ConversationItem* ConversationAddData(RelayChannel* channel, std::vector<uint8_t>&& block);

// Releases every item and its bytes. A channel of none does nothing.
void ConversationClear(RelayChannel* channel);

// The estimate of the request body's size that messages quote: 1000, plus
// 20 per integer item and 4 * count / 3 + 10 per data item, plus the length
// of `descriptor`. 0 for a channel of none or an empty Conversation. The
// real body can be longer (by up to 5 bytes per data item and 1 per integer
// item); the builder allows for that.
int64_t ConversationSize(const RelayChannel* channel, const char* descriptor);
