/*
 * Small helpers for request handlers: a failure reply with a refusal outcome, a bounded read of a
 * counted text, and a spool built from the service context.
 */
#include "request_reading.h"

#include <cstring>
#include <vector>

#include "server/server_replies.h"

namespace qvcs::archive_server {

RequestOutcome Refuse(QvCSCall* call, std::string why) {
  AppendReplyHeader(call, kReplyFailure, 0);
  return {"refused: " + why, true};
}

bool ReadText(QvCSCall* call, int32_t length, int32_t limit, std::string* text) {
  if (length < 1 || length > limit) return false;
  std::vector<char> bytes(static_cast<std::size_t>(length));
  if (QvCSReadData(call, bytes.data(), length) != 0) return false;
  // strnlen stops at the first zero byte or at the buffer's end, so a text without a terminator
  // keeps all its bytes.
  text->assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
  return true;
}

PayloadSpool NewSpool(const ServiceContext& context) {
  return PayloadSpool(context.spoolDirectory, context.budget);
}

}  // namespace qvcs::archive_server
