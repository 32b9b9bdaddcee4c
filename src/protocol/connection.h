// QvCSConnection: the client's connection to one archive server.
//
// The server is reached through the relay: requests are framed as items of
// the connection's Conversation (the session key as an integer item, then
// one 8-byte data item holding the message id and the length, both 32-bit
// little-endian, then the payload), QvCSExchange posts them with the
// ResponseDescriptor that says what the reply holds, and the readers take
// the reply apart from the channel's reply buffer. Nothing here touches a
// socket; the server end of a call has records of its own
// (server/server_call.h).
//
// Calling order of one request: QvCSStartRequest; any number of
// QvCSSendInt and QvCSSendData; QvCSExchange; the readers, in the order of
// the descriptor; QvCSDiscardReply (or the next QvCSStartRequest).
// A request given up before its exchange is abandoned
// (QvCSAbandonRequest), or its items would go out ahead of the next one.
// The archive operations use qvcs::Request (protocol/request.h), which
// keeps that order for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/wire.h"
#include "transport/relay_channel.h"

// The host name field takes 231 characters and the terminator.
inline constexpr std::size_t kHostNameCapacity = 232;
inline constexpr std::size_t kServerTypeCapacity = 67;

// Results of QvCSCheckLoggedOn.
inline constexpr int32_t kCheckNotLoggedOn = -100;
inline constexpr int32_t kCheckUnreadable = -1;

struct QvCSConnection {
  QvCSConnection() = default;
  // Makes the curl_global_cleanup that matches QvCSConnect's initialisation
  // when the connect made one. A record is released once, so this happens
  // exactly once.
  ~QvCSConnection();
  QvCSConnection(const QvCSConnection&) = delete;
  QvCSConnection& operator=(const QvCSConnection&) = delete;

  char hostName[kHostNameCapacity] = {};
  uint32_t serverKey = 0;
  uint32_t sessionKey = 0;  // 0: no session
  int32_t serverVersion = 0;
  char serverType[kServerTypeCapacity] = {};
  RelayChannel channel;
  int32_t port = 0;

  // True when QvCSConnect initialised libcurl for this record.
  bool httpInitialised = false;
};

// Opens a connection to `hostName` and `port` through the relay: composes
// the archive relay URL, sends the connect request (message 1, length 0,
// descriptor "H") and keeps the first value of the reply header as both
// serverVersion and serverKey. None, without a message, for a host name of
// none or empty; none with a ReportError line for a host name of more than
// 231 characters (nothing is sent), a record that cannot be allocated, or
// a connect that cannot be framed, exchanged or answered ("Cannot establish
// connection to ZaDizuziRuzezu"). The rest of the connect reply is left for
// the next request to discard.
std::unique_ptr<QvCSConnection> QvCSConnect(const char* hostName, int32_t port);

// Closes and releases the connection: reply buffer, libcurl's global state
// (see ~QvCSConnection). None is accepted.
void QvCSDisconnect(std::unique_ptr<QvCSConnection> connection);

// Empties the reply buffer and appends the framing: the session key as an
// integer item ("Unable to send user id to server: SockErr %d" when that
// fails) and the 8-byte item of message id and length. 0, or -1 (also for
// a connection of none).
int32_t QvCSStartRequest(QvCSConnection* connection, int32_t messageId, int32_t length);

// Appends an integer item. 0, or -1.
int32_t QvCSSendInt(QvCSConnection* connection, int32_t value);

// Appends a data item holding a copy of `count` bytes. Bytes of none append
// nothing and give 0; zero bytes append an empty data item. 0, or -1.
int32_t QvCSSendData(QvCSConnection* connection, const void* bytes, std::size_t count);

// Appends a data item that takes over `block` without copying it (an upload
// of hundreds of MiB is held once). 0, or -1.
int32_t QvCSSendData(QvCSConnection* connection, std::vector<uint8_t>&& block);

// Posts the pending items with `descriptor`: SendConversation's status (0
// success, 1 no body, -1 transfer failed), -1 for a connection of none.
int32_t QvCSExchange(QvCSConnection* connection, const char* descriptor);

// Read one 32-bit value, `count` bytes, or a header of two values. 0, or -1
// (nothing consumed by that read) when the output is none, the count is
// negative, or fewer bytes are unread. A header whose second value is
// missing leaves its first consumed.
int32_t QvCSReadInt(QvCSConnection* connection, int32_t* value);
int32_t QvCSReadData(QvCSConnection* connection, void* out, int32_t count);
int32_t QvCSReadHeader(QvCSConnection* connection, QvCSHeader* header);

// Empties the reply buffer. 0, or -1 for a connection of none.
int32_t QvCSDiscardReply(QvCSConnection* connection);

// Gives up a request between its start and its exchange: its items are
// dropped and the reply discarded.
void QvCSAbandonRequest(QvCSConnection* connection);

// Reads the logged-on header (into `header` when given). 0 when its first
// value is 2; kCheckNotLoggedOn otherwise ("Not logged on");
// kCheckUnreadable when it cannot be read ("Cannot get logged on status
// from server").
int32_t QvCSCheckLoggedOn(QvCSConnection* connection, QvCSHeader* header);
