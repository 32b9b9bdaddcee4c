#include "archive/logon.h"

#include <algorithm>
#include <cstring>

#include "app/logging/log.h"
#include "protocol/scramble.h"

namespace {

constexpr char kLogonDescriptor[] = "I H";
constexpr char kLogoffDescriptor[] = "H";

// Sends a begun logon, reads its reply and keeps the new
// key. The key, or 0.
uint32_t FinishLogon(QvCSConnection* connection) {
  if (QvCSExchange(connection, kLogonDescriptor) != 0) return 0;
  int32_t failReason = 0;
  if (QvCSReadInt(connection, &failReason) != 0) {
    QvCSDiscardReply(connection);
    ReportError("Unable to get fail reason from QvCSClientServer");
    return 0;
  }
  QvCSHeader header;
  if (QvCSReadHeader(connection, &header) != 0) {
    ReportError("Cannot get status of archive logon from QvCSClientServer");
    return 0;
  }
  QvCSDiscardReply(connection);
  connection->sessionKey = static_cast<uint32_t>(header.second);
  return connection->sessionKey;
}

}  // namespace

PasswordField ScrambledPasswordField(const char* password) {
  PasswordField field{};
  const std::size_t length = std::min(std::strlen(password), kPasswordFieldSize - 1);
  std::memcpy(field.data(), password, length);
  QvCSScramble(field.data(), field.size(), kPasswordKey);
  return field;
}

uint32_t QvCSArchiveLogon(QvCSConnection* connection, const char* userName, const char* password) {
  if (connection == nullptr || userName == nullptr || password == nullptr || password[0] == '\0') {
    return 0;
  }
  const std::size_t nameBytes = std::strlen(userName) + 1;
  if (QvCSStartRequest(connection, kLogonMessage, static_cast<int32_t>(nameBytes)) != 0) {
    ReportError("Cannot send archive logon request to QvCSClientServer");
    return 0;
  }
  const PasswordField field = ScrambledPasswordField(password);
  if (QvCSSendData(connection, userName, nameBytes) != 0 ||
      QvCSSendData(connection, field.data(), field.size()) != 0) {
    // An item that cannot be allocated: nothing of this request may go out
    // ahead of the next one.
    QvCSAbandonRequest(connection);
    ReportError("Cannot send archive logon request to QvCSClientServer");
    return 0;
  }
  return FinishLogon(connection);
}

uint32_t QvCSArchiveSIDLogon(QvCSConnection* connection, const char* sid) {
  if (connection == nullptr || sid == nullptr || sid[0] == '\0') return 0;
  if (connection->sessionKey != 0) return connection->sessionKey;
  const std::size_t sidBytes = std::strlen(sid) + 1;
  if (QvCSStartRequest(connection, kSIDLogonMessage, static_cast<int32_t>(sidBytes)) != 0 ||
      QvCSSendData(connection, sid, sidBytes) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send archive SID logon request to QvCSClientServer");
    return 0;
  }
  return FinishLogon(connection);
}

int32_t QvCSArchiveLogoff(QvCSConnection* connection, int32_t value) {
  if (connection == nullptr) return -1;
  if (QvCSStartRequest(connection, kLogoffMessage, value) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send archive logoff request to QvCSClientServer");
    connection->sessionKey = 0;
    return -1;
  }
  if (QvCSExchange(connection, kLogoffDescriptor) != 0) return -1;
  QvCSHeader header;
  if (QvCSReadHeader(connection, &header) != 0) {
    ReportError("Cannot get status of archive logoff from QvCSClientServer");
    return -1;
  }
  QvCSDiscardReply(connection);
  if (header.second >= 0) connection->sessionKey = 0;
  return header.second;
}
