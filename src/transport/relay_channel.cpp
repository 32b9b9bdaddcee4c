#include "transport/relay_channel.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "app/logging/log.h"
#include "platform/byte_order.h"

namespace {

void MoveUnreadToFront(RelayChannel* channel) {
  uint8_t* reply = channel->reply.get();
  const int64_t unread = channel->replyLength - channel->replyPosition;
  if (unread > 0) {
    std::memmove(reply, reply + channel->replyPosition, static_cast<std::size_t>(unread));
  }
  channel->replyLength = unread;
  channel->replyPosition = 0;
}

// Makes room for `count` more bytes behind the unread ones: in place when
// there is more than enough, by moving the unread bytes to the front when
// that frees enough, else by growing (after moving them when much has been
// consumed). 0, or -1 with the buffer released and the failure logged.
int32_t MakeRoom(RelayChannel* channel, int64_t count) {
  int64_t free = channel->replyCapacity - channel->replyLength;
  if (free > count) return 0;
  if (channel->replyPosition + free - 1 >= count) {
    MoveUnreadToFront(channel);
    return 0;
  }
  if (channel->replyPosition > kReplyCompactThreshold) {
    MoveUnreadToFront(channel);
    free = channel->replyCapacity - channel->replyLength;
  }
  const int64_t capacity = channel->replyCapacity + std::max(count - free, kReplyGrowthStep);
  try {
    auto grown = std::make_unique<uint8_t[]>(static_cast<std::size_t>(capacity));
    if (channel->replyLength > 0) {
      std::memcpy(grown.get(), channel->reply.get(),
                  static_cast<std::size_t>(channel->replyLength));
    }
    channel->reply = std::move(grown);
    channel->replyCapacity = capacity;
    return 0;
  } catch (const std::bad_alloc&) {
    ReplyReset(channel);
    LogMessage(1, "Unable to allocate %" PRId64 " bytes for recv buffer", capacity);
    return -1;
  }
}

// After a read: a large buffer whose reply has been read to its end is
// replaced by a fresh one of the trim size, so one large reply does not pin
// its memory for the rest of the run.
void Trim(RelayChannel* channel) {
  if (channel->replyPosition != channel->replyLength ||
      channel->replyCapacity <= kReplyTrimCapacity) {
    return;
  }
  ReplyReset(channel);
  try {
    channel->reply = std::make_unique<uint8_t[]>(kReplyTrimCapacity);
    channel->replyCapacity = kReplyTrimCapacity;
  } catch (const std::bad_alloc&) {
    // Left empty: the next append allocates what it needs.
  }
}

}  // namespace

int32_t ReplyAppendInt(RelayChannel* channel, uint32_t value) {
  uint8_t bytes[4];
  StoreLE32(bytes, value);
  return ReplyAppendData(channel, bytes, sizeof bytes);
}

int32_t ReplyAppendData(RelayChannel* channel, const uint8_t* bytes, std::size_t count) {
  if (channel == nullptr || (bytes == nullptr && count > 0)) return -1;
  if (MakeRoom(channel, static_cast<int64_t>(count)) != 0) return -1;
  if (count > 0) {
    std::memcpy(channel->reply.get() + channel->replyLength, bytes, count);
    channel->replyLength += static_cast<int64_t>(count);
  }
  return 0;
}

int32_t ReplyReadInt(RelayChannel* channel, uint32_t* value) {
  if (channel == nullptr || value == nullptr || channel->replyCapacity <= 3 ||
      channel->replyLength - channel->replyPosition < 4) {
    return 0;
  }
  *value = LoadLE32(channel->reply.get() + channel->replyPosition);
  channel->replyPosition += 4;
  Trim(channel);
  return 4;
}

int32_t ReplyReadData(RelayChannel* channel, uint8_t* out, int64_t count) {
  if (channel == nullptr || count < 0 || count > channel->replyLength - channel->replyPosition) {
    return -1;
  }
  if (count > 0) {
    if (out == nullptr) return -1;
    std::memcpy(out, channel->reply.get() + channel->replyPosition,
                static_cast<std::size_t>(count));
    channel->replyPosition += count;
  }
  Trim(channel);
  return 0;
}

void ReplyReset(RelayChannel* channel) {
  if (channel == nullptr) return;
  channel->reply.reset();
  channel->replyCapacity = 0;
  channel->replyPosition = 0;
  channel->replyLength = 0;
}
