/*
 * Implements the client side of a connection: opening it, framing and posting requests through its
 * relay channel, and reading replies. QvCSConnect initialises libcurl, fills a fresh record and
 * sends the connect request with qvcs::Request. The Send functions append items to the channel's
 * conversation, QvCSExchange posts them, and the readers consume the channel's reply buffer. Once
 * the record exists it owns the libcurl initialisation, so a later failure only has to drop the
 * record. QvCSStartRequest empties the reply buffer before it frames, so any reply left unread is
 * lost when the next request starts.
 */
#include "protocol/connection.h"

#include <curl/curl.h>

#include <cstring>
#include <new>
#include <utility>

#include "app/logging/log.h"
#include "platform/byte_order.h"
#include "platform/last_error.h"
#include "protocol/request.h"
#include "transport/http_exchange.h"
#include "transport/relay_url.h"

namespace {

// The descriptor the connect is exchanged with; the connect reads only a header from its reply.
constexpr char kConnectDescriptor[] = "H";

// libcurl's global state for a connect that gives no connection: the
// initialisation made for it is undone at once.
void UndoGlobalInit(bool initialised) {
  if (initialised) curl_global_cleanup();
}

}  // namespace

QvCSConnection::~QvCSConnection() {
  if (httpInitialised) curl_global_cleanup();
}

std::unique_ptr<QvCSConnection> QvCSConnect(const char* hostName, int32_t port) {
  // The flag decides who undoes the initialisation: UndoGlobalInit while no record exists, and the
  // record's destructor once httpInitialised is set.
  const bool initialised = HTTPGlobalInit() == 0;
  // An empty or absent name fails without a message.
  if (hostName == nullptr || hostName[0] == '\0') {
    UndoGlobalInit(initialised);
    return nullptr;
  }
  const std::size_t length = std::strlen(hostName);
  // With a capacity of 232, a name of 231 characters plus its terminator fits, and one of 232 is
  // refused.
  if (length >= kHostNameCapacity) {
    // A longer name would overrun the field, and a cut one would name
    // another server.
    ReportError("Cannot connect to a host name of %zu characters: at most %zu are taken", length,
                kHostNameCapacity - 1);
    UndoGlobalInit(initialised);
    return nullptr;
  }
  std::unique_ptr<QvCSConnection> connection;
  // make_unique reports a failed allocation by throwing bad_alloc, not by giving null.
  try {
    connection = std::make_unique<QvCSConnection>();
  } catch (const std::bad_alloc&) {
    ReportError("Cannot allocate memory for QvCSConnection structure: WinErr %d", LastErrorCode());
    UndoGlobalInit(initialised);
    return nullptr;
  }
  // From here the record owns the initialisation. The failure return below drops the record, and
  // its destructor cleans libcurl up, so calling UndoGlobalInit there as well would clean it up
  // twice.
  connection->httpInitialised = initialised;
  // Copies the terminator too; length + 1 is at most 232.
  std::memcpy(connection->hostName, hostName, length + 1);
  connection->port = port;
  std::memcpy(connection->serverType, kArchiveServerType, sizeof kArchiveServerType);
  connection->channel.url = ComposeArchiveRelayURL();

  QvCSHeader header;
  // The fresh record's sessionKey is 0, so the connect is framed with key 0.
  qvcs::Request request(connection.get(), kConnectMessage, 0);
  qvcs::Reply reply = request.Exchange(kConnectDescriptor);
  // A status of 1 (no body) fails here as well as -1, because ok() needs exactly 0.
  if (!reply.ok() || reply.ReadHeader(&header) != 0) {
    ReportError("Cannot establish connection to ZaDizuziRuzezu");
    // Locals are destroyed in reverse order, so the reply and then the request are released before
    // the record, while their pointer to it is still valid.
    return nullptr;
  }
  // The rest of the connect reply is left for the next request to discard.
  reply.KeepRest();
  // The level doubles as the server key; the header's second value is not
  // kept.
  connection->serverVersion = header.first;
  connection->serverKey = static_cast<uint32_t>(header.first);
  return connection;
}

void QvCSDisconnect(std::unique_ptr<QvCSConnection> connection) {
  // The record is destroyed as the parameter goes out of scope, after this reset.
  if (connection) ReplyReset(&connection->channel);
  // The record's release cleans libcurl up.
}

int32_t QvCSStartRequest(QvCSConnection* connection, int32_t messageId, int32_t length) {
  if (connection == nullptr) return -1;
  // Whatever the previous reply left unread is dropped here.
  ReplyReset(&connection->channel);
  if (ConversationAddInteger(&connection->channel, static_cast<int32_t>(connection->sessionKey)) ==
      nullptr) {
    ReportError("Unable to send user id to server: SockErr %d", LastErrorCode());
    return -1;
  }
  try {
    // For message 3061 with length 20, the header holds the bytes F5 0B 00 00 14 00 00 00.
    std::vector<uint8_t> header(8);
    StoreLE32(header.data(), static_cast<uint32_t>(messageId));
    StoreLE32(header.data() + 4, static_cast<uint32_t>(length));
    // The vector is moved into the item, so the 8 bytes are not copied again.
    return ConversationAddData(&connection->channel, std::move(header)) != nullptr ? 0 : -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t QvCSSendInt(QvCSConnection* connection, int32_t value) {
  if (connection == nullptr) return -1;
  return ConversationAddInteger(&connection->channel, value) != nullptr ? 0 : -1;
}

int32_t QvCSSendData(QvCSConnection* connection, const void* bytes, std::size_t count) {
  if (connection == nullptr) return -1;
  // A null pointer appends nothing and succeeds, whatever count is.
  if (bytes == nullptr) return 0;
  try {
    const auto* first = static_cast<const uint8_t*>(bytes);
    // The copy is the only step that can throw; the rvalue overload then takes it over.
    return QvCSSendData(connection, std::vector<uint8_t>(first, first + count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t QvCSSendData(QvCSConnection* connection, std::vector<uint8_t>&& block) {
  if (connection == nullptr) return -1;
  return ConversationAddData(&connection->channel, std::move(block)) != nullptr ? 0 : -1;
}

int32_t QvCSExchange(QvCSConnection* connection, const char* descriptor) {
  if (connection == nullptr) return -1;
  return SendConversation(&connection->channel, connection->serverType, connection->hostName,
                          connection->port, descriptor);
}

int32_t QvCSReadInt(QvCSConnection* connection, int32_t* value) {
  if (connection == nullptr || value == nullptr) return -1;
  uint32_t read = 0;
  // ReplyReadInt gives the number of bytes read, and anything short of 4 is a failure.
  if (ReplyReadInt(&connection->channel, &read) != 4) return -1;
  *value = static_cast<int32_t>(read);
  return 0;
}

int32_t QvCSReadData(QvCSConnection* connection, void* out, int32_t count) {
  if (connection == nullptr || out == nullptr || count < 0) return -1;
  return ReplyReadData(&connection->channel, static_cast<uint8_t*>(out), count) == 0 ? 0 : -1;
}

int32_t QvCSReadHeader(QvCSConnection* connection, QvCSHeader* header) {
  if (header == nullptr) return -1;
  // When the second value is missing, the first has already been consumed.
  if (QvCSReadInt(connection, &header->first) != 0) return -1;
  return QvCSReadInt(connection, &header->second);
}

int32_t QvCSDiscardReply(QvCSConnection* connection) {
  if (connection == nullptr) return -1;
  ReplyReset(&connection->channel);
  return 0;
}

void QvCSAbandonRequest(QvCSConnection* connection) {
  if (connection == nullptr) return;
  ConversationClear(&connection->channel);
  // The items go first, so none of them can go out with the next request; then the reply buffer is
  // emptied.
  QvCSDiscardReply(connection);
}

int32_t QvCSCheckLoggedOn(QvCSConnection* connection, QvCSHeader* header) {
  QvCSHeader read;
  if (QvCSReadHeader(connection, &read) != 0) {
    ReportError("Cannot get logged on status from server");
    return kCheckUnreadable;
  }
  // The header is handed back even when it says "not logged on", so the caller can inspect it.
  if (header != nullptr) *header = read;
  if (read.first == kStatusLoggedOn) return 0;
  ReportError("Not logged on");
  return kCheckNotLoggedOn;
}
