// RelayChannel: the transport record of one server the process talks to.
//
// It holds the pending Conversation, the reply buffer into which answers are
// decoded, its own copy of the relay URL (taken when the channel is set up,
// so later changes of the process-wide settings do not move it), and the
// libcurl result of the last transfer. Every
// archive connection has one; one more serves the login service.
//
// The reply buffer keeps unread bytes [replyPosition, replyLength) of a
// block of replyCapacity bytes, 32-bit values stored least significant byte
// first. An exchange appends its answer behind whatever is still unread; the
// readers consume from the front. The buffer grows in steps of at least
// 65536 bytes, moves unread bytes to the front rather than growing when
// enough has been consumed, and is cut back to 1000000 bytes once a larger
// reply has been read to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/conversation.h"

struct RelayChannel {
  Conversation conversation;
  std::unique_ptr<uint8_t[]> reply;  // none until the first value arrives
  std::string url;                   // the relay URL this channel posts to
  int64_t replyCapacity = 0;
  int64_t replyPosition = 0;
  int64_t replyLength = 0;
  int32_t lastResult = 0;  // libcurl's result of the last transfer
  long httpStatus = 0;     // the HTTP status of the last answer, 0 for none
  std::string relayError;  // the text of the relay's last failure answer
};

// The most of a relay's failure text that is kept.
inline constexpr std::size_t kRelayErrorTextMax = 200;

// The smallest growth of the reply buffer.
inline constexpr int64_t kReplyGrowthStep = 65536;
// Consumed bytes beyond which a growing buffer first moves unread bytes to
// the front.
inline constexpr int64_t kReplyCompactThreshold = 10000;
// The size a buffer larger than this is cut back to once read to its end.
inline constexpr int64_t kReplyTrimCapacity = 1000000;

// Append one value (4 bytes, least significant first) or `count` bytes
// behind the unread ones. 0, or -1 for a channel of none or when the buffer
// cannot grow: it is then released and emptied, and the failure logged.
int32_t ReplyAppendInt(RelayChannel* channel, uint32_t value);
int32_t ReplyAppendData(RelayChannel* channel, const uint8_t* bytes, std::size_t count);

// Reads the next 4 unread bytes as a value. 4, or 0 (nothing consumed) when
// fewer are unread.
int32_t ReplyReadInt(RelayChannel* channel, uint32_t* value);

// Copies the next `count` unread bytes to `out`. 0, or -1 (nothing
// consumed) for a negative count or when fewer are unread.
int32_t ReplyReadData(RelayChannel* channel, uint8_t* out, int64_t count);

// Releases the reply buffer; nothing is unread afterwards.
void ReplyReset(RelayChannel* channel);
