#include "archive/failed_entry.h"

#include <cstring>

#include "app/logging/log.h"
#include "protocol/connection.h"

namespace {

constexpr char kFailedEntryDescriptor[] = "H";

}  // namespace

int32_t QvCSLogFailedEntry(QvCSConnection* connection, const char* source, const char* reason) {
  if (connection == nullptr || source == nullptr || reason == nullptr || source[0] == '\0' ||
      reason[0] == '\0') {
    return -1;
  }
  const std::size_t sourceBytes = std::strlen(source) + 1;
  const std::size_t reasonBytes = std::strlen(reason) + 1;
  if (QvCSStartRequest(connection, kFailedEntryMessage, static_cast<int32_t>(sourceBytes)) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send failed entry log message to server");
    return -1;
  }
  if (QvCSSendData(connection, source, sourceBytes) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send source to server");
    return -1;
  }
  if (QvCSSendInt(connection, static_cast<int32_t>(reasonBytes)) != 0 ||
      QvCSSendData(connection, reason, reasonBytes) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send failed entry message to server");
    return -1;
  }
  if (QvCSExchange(connection, kFailedEntryDescriptor) != 0 ||
      QvCSCheckLoggedOn(connection, nullptr) != 0) {
    return -1;
  }
  QvCSDiscardReply(connection);
  return 0;
}
