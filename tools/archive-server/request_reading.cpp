#include "request_reading.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/server_replies.h"
#include "protocol/call_socket.h"

RequestOutcome Refuse(QvCSConnection* call, std::string why) {
  AppendReplyHeader(call, kReplyFailure, 0);
  return {"refused: " + why, true};
}

bool ReadText(QvCSConnection* call, int32_t length, int32_t limit, std::string* text) {
  if (length < 1 || length > limit) return false;
  std::vector<char> bytes(static_cast<std::size_t>(length));
  if (QvCSReadData(call, bytes.data(), length) != 0) return false;
  text->assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
  return true;
}

bool ReadPayload(QvCSConnection* call, uint8_t* out, int64_t count) {
  const RelayChannel& channel = call->channel;
  const int64_t buffered = std::min(count, channel.replyLength - channel.replyPosition);
  if (buffered > 0 && QvCSReadData(call, out, static_cast<int32_t>(buffered)) != 0) return false;
  const auto rest = static_cast<std::size_t>(count - buffered);
  return rest == 0 ||
         (call->socket >= 0 && ReceiveExact(call->socket, out + buffered, rest) == rest);
}
