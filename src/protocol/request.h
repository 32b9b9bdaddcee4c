// One request on a client connection, from its framing to its reply.
//
//   qvcs::Request request(connection, kFailedEntryMessage, length);
//   if (!request.begun()) { ... report ...; return -1; }
//   if (!request.Data(source, n).Int(m).Data(reason, m).ok()) { ... }
//   qvcs::Reply reply = request.ExchangeLoggedOn("H");
//   if (!reply.ok()) return -1;
//   ... reply.ReadHeader(&header) ...
//
// A Request begins the request when it is made (QvCSStartRequest: the
// previous reply is discarded, the session key and the message header are
// appended). Appends chain; after the first one that fails, the rest append
// nothing and ok() stays false, so a caller tests once after the run of
// appends it reports alike. A request that was begun and is never exchanged
// is abandoned when the Request goes: its items are dropped and the reply
// discarded, so none of them can go out ahead of the next request.
//
// The exchange gives a Reply that reads the answer in descriptor order.
// What the operation leaves unread is discarded when the Reply goes, unless
// it hands the rest of the reply on to its caller (KeepRest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/connection.h"

namespace qvcs {

class Reply {
 public:
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  ~Reply();

  // Whether the reply came: the exchange succeeded (and, for
  // ExchangeLoggedOn, the logged-on header said so).
  bool ok() const { return status_ == 0; }
  // The exchange's status (QvCSExchange), or that of the logged-on check.
  int32_t status() const { return status_; }

  // The readers of the connection (QvCSReadInt and so on).
  int32_t ReadInt(int32_t* value) const;
  int32_t ReadData(void* out, int32_t count) const;
  int32_t ReadHeader(QvCSHeader* header) const;

  // Leaves what is unread in the connection's reply buffer for the caller.
  void KeepRest() { keep_ = true; }

  // The rest of a reply that an operation left unread for its caller
  // (KeepRest), to be read and then discarded like any other.
  static Reply Remaining(QvCSConnection* connection) { return Reply(connection, 0); }

 private:
  friend class Request;
  Reply(QvCSConnection* connection, int32_t status);

  QvCSConnection* connection_;
  int32_t status_;
  bool keep_ = false;
};

class Request {
 public:
  Request(QvCSConnection* connection, int32_t messageId, int32_t length);
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request();

  // Whether the framing was appended.
  bool begun() const { return begun_; }
  // Begun, and every append so far succeeded.
  bool ok() const { return ok_; }

  // Appends an integer item; a data item holding a copy of `count` bytes
  // (bytes of none append nothing); a data item taking `block` over.
  Request& Int(int32_t value);
  Request& Data(const void* bytes, std::size_t count);
  Request& Data(std::vector<uint8_t>&& block);

  // Posts the request with `descriptor`. The Reply's status is
  // QvCSExchange's: 0, 1 no body could be built, -1 the transfer failed (or
  // the request was not ok, without a post).
  Reply Exchange(const char* descriptor);

  // As Exchange, then the logged-on check (QvCSCheckLoggedOn) reports and
  // gives its status when the first header does not say "logged on".
  Reply ExchangeLoggedOn(const char* descriptor);

 private:
  QvCSConnection* connection_;
  bool begun_ = false;
  bool ok_ = false;
  bool exchanged_ = false;
};

}  // namespace qvcs
