/*
 * Implements Request and Reply as scoped wrappers over the connection functions. A Request starts
 * its request when constructed and chains appends until one fails. Its destructor abandons any
 * request that was never posted. Exchange hands a Reply pointing at the same connection, and the
 * Reply's destructor discards the reply buffer unless KeepRest was called.
 */
#include "protocol/request.h"

#include <utility>

namespace qvcs {

Reply::Reply(QvCSConnection* connection, int32_t status)
    : connection_(connection), status_(status) {}

// The moved-from reply gets a null connection, so the buffer is discarded only once, by the new
// owner.
Reply::Reply(Reply&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      status_(other.status_),
      keep_(other.keep_) {}

Reply::~Reply() {
  if (connection_ != nullptr && !keep_) QvCSDiscardReply(connection_);
}

int32_t Reply::ReadInt(int32_t* value) const { return QvCSReadInt(connection_, value); }

int32_t Reply::ReadData(void* out, int32_t count) const {
  return QvCSReadData(connection_, out, count);
}

int32_t Reply::ReadHeader(QvCSHeader* header) const { return QvCSReadHeader(connection_, header); }

Request::Request(QvCSConnection* connection, int32_t messageId, int32_t length)
    : connection_(connection) {
  begun_ = QvCSStartRequest(connection, messageId, length) == 0;
  ok_ = begun_;
}

Request::~Request() {
  // This covers a failed start and a failed append too, since Exchange sets exchanged_ only when
  // ok_.
  if (!exchanged_) QvCSAbandonRequest(connection_);
}

Request& Request::Int(int32_t value) {
  if (ok_) ok_ = QvCSSendInt(connection_, value) == 0;
  return *this;
}

Request& Request::Data(const void* bytes, std::size_t count) {
  if (ok_) ok_ = QvCSSendData(connection_, bytes, count) == 0;
  return *this;
}

Request& Request::Data(std::vector<uint8_t>&& block) {
  if (ok_) ok_ = QvCSSendData(connection_, std::move(block)) == 0;
  return *this;
}

Reply Request::Exchange(const char* descriptor) {
  // No post is made, but this Reply still discards the reply buffer when it goes.
  if (!ok_) return Reply(connection_, -1);
  exchanged_ = true;
  return Reply(connection_, QvCSExchange(connection_, descriptor));
}

Reply Request::ExchangeLoggedOn(const char* descriptor) {
  Reply reply = Exchange(descriptor);
  // The status becomes the check's: 0, kCheckNotLoggedOn or kCheckUnreadable.
  if (reply.ok()) reply.status_ = QvCSCheckLoggedOn(connection_, nullptr);
  return reply;
}

}  // namespace qvcs
