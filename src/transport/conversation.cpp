/*
 * Appends integer and data items to a channel's Conversation, clears it, and estimates the body's
 * size. A new item that cannot be allocated is logged and gives none, and the list is left as it
 * was.
 */
#include "transport/conversation.h"

#include <cstring>
#include <new>
#include <utility>

#include "app/logging/log.h"
#include "transport/relay_channel.h"

namespace {

// The fixed text of a body, the server's type and name and the connection
// identifier are not counted one by one: this allowance covers them.
constexpr int64_t kBodyAllowance = 1000;
constexpr int64_t kIntegerItemAllowance = 20;
constexpr int64_t kDataItemAllowance = 10;

// A std::list emplace_back that throws has no effect, so a failed append leaves the earlier items
// untouched.
ConversationItem* Append(RelayChannel* channel, ConversationItem&& item) {
  try {
    return &channel->conversation.emplace_back(std::move(item));
  } catch (const std::bad_alloc&) {
    LogMessage(1, "Unable to allocate space for conversation list entry");
    return nullptr;
  }
}

}  // namespace

ConversationItem* ConversationAddInteger(RelayChannel* channel, int32_t value) {
  if (channel == nullptr) return nullptr;
  return Append(channel, ConversationItem{value, std::nullopt});
}

ConversationItem* ConversationAddData(RelayChannel* channel, std::vector<uint8_t>&& block) {
  if (channel == nullptr) return nullptr;
  // The count is taken before the move empties `block`.
  const auto count = static_cast<int64_t>(block.size());
  return Append(channel, ConversationItem{count, std::move(block)});
}

void ConversationClear(RelayChannel* channel) {
  if (channel != nullptr) channel->conversation.clear();
}

int64_t ConversationSize(const RelayChannel* channel, const char* descriptor) {
  if (channel == nullptr || channel->conversation.empty()) return 0;
  int64_t size = kBodyAllowance;
  for (const ConversationItem& item : channel->conversation) {
    // For example, one 300-byte run and one integer give 1000 + (400 + 10) + 20 = 1430 before the
    // descriptor.
    size += item.data ? 4 * item.value / 3 + kDataItemAllowance : kIntegerItemAllowance;
  }
  if (descriptor != nullptr) size += static_cast<int64_t>(std::strlen(descriptor));
  return size;
}
