/*
 * Opens and closes the archive session. Both logon kinds put the identity into a request, then
 * FinishLogon exchanges it, reads the fail reason and a header, and stores the header's second
 * value as the connection's sessionKey. Logoff sends its value in the header's length field and
 * clears the key when the server's result is 0 or more.
 */
#include "archive/logon.h"

#include <cstring>

#include "app/logging/log.h"
#include "protocol/request.h"
#include "protocol/scramble.h"

namespace {

constexpr char kLogonDescriptor[] = "I H";
constexpr char kLogoffDescriptor[] = "H";

// Sends a logon whose items are appended, reads its reply and keeps the new
// key. The key, or 0.
uint32_t FinishLogon(QvCSConnection* connection, qvcs::Request& request) {
  // Uses Exchange, not ExchangeLoggedOn, because no session exists yet.
  const qvcs::Reply reply = request.Exchange(kLogonDescriptor);
  if (!reply.ok()) return 0;
  // The fail reason is read only to move past it; its value is not used.
  int32_t failReason = 0;
  if (reply.ReadInt(&failReason) != 0) {
    ReportError("Unable to get fail reason from QvCSClientServer");
    return 0;
  }
  QvCSHeader header;
  if (reply.ReadHeader(&header) != 0) {
    ReportError("Cannot get status of archive logon from QvCSClientServer");
    return 0;
  }
  // The key is stored even when it is 0, so a failed logon leaves the connection without a
  // session.
  connection->sessionKey = static_cast<uint32_t>(header.second);
  return connection->sessionKey;
}

}  // namespace

uint32_t QvCSArchiveLogon(QvCSConnection* connection, const char* userName, const char* password) {
  if (connection == nullptr || userName == nullptr || password == nullptr || password[0] == '\0') {
    return 0;
  }
  const std::size_t nameBytes = std::strlen(userName) + 1;
  // The length field counts the user name alone; the fixed password field follows it.
  qvcs::Request request(connection, kLogonMessage, static_cast<int32_t>(nameBytes));
  const PasswordField field = ScrambledPasswordField(password);
  if (!request.Data(userName, nameBytes).Data(field.data(), field.size()).ok()) {
    ReportError("Cannot send archive logon request to QvCSClientServer");
    return 0;
  }
  return FinishLogon(connection, request);
}

uint32_t QvCSArchiveSIDLogon(QvCSConnection* connection, const char* sid) {
  if (connection == nullptr || sid == nullptr || sid[0] == '\0') return 0;
  // An existing key is returned as it is, so a different SID does not start a new session until a
  // logoff clears the key.
  if (connection->sessionKey != 0) return connection->sessionKey;
  const std::size_t sidBytes = std::strlen(sid) + 1;
  qvcs::Request request(connection, kSIDLogonMessage, static_cast<int32_t>(sidBytes));
  if (!request.Data(sid, sidBytes).ok()) {
    ReportError("Cannot send archive SID logon request to QvCSClientServer");
    return 0;
  }
  return FinishLogon(connection, request);
}

int32_t QvCSArchiveLogoff(QvCSConnection* connection, int32_t value) {
  if (connection == nullptr) return -1;
  qvcs::Request request(connection, kLogoffMessage, value);
  if (!request.begun()) {
    ReportError("Cannot send archive logoff request to QvCSClientServer");
    connection->sessionKey = 0;
    return -1;
  }
  const qvcs::Reply reply = request.Exchange(kLogoffDescriptor);
  // A failed exchange returns -1 and keeps the session key.
  if (!reply.ok()) return -1;
  QvCSHeader header;
  if (reply.ReadHeader(&header) != 0) {
    ReportError("Cannot get status of archive logoff from QvCSClientServer");
    return -1;
  }
  // A negative server result leaves the key in place.
  if (header.second >= 0) connection->sessionKey = 0;
  return header.second;
}
