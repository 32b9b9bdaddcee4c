/*
 * Tells the server that an entry was not added. The request's header length field counts the
 * source alone, so the reason follows as its own length item and then its bytes. Only a reply that
 * passes the logged-on check counts as sent.
 */
#include "archive/failed_entry.h"

#include <cstring>

#include "app/logging/log.h"
#include "protocol/request.h"

namespace {

// The reply descriptor given to ExchangeLoggedOn.
constexpr char kFailedEntryDescriptor[] = "H";

}  // namespace

int32_t QvCSLogFailedEntry(QvCSConnection* connection, const char* source, const char* reason) {
  if (connection == nullptr || source == nullptr || reason == nullptr || source[0] == '\0' ||
      reason[0] == '\0') {
    return -1;
  }
  // Both counts include the terminator, so a source "a.txt" is sent as 6 bytes.
  const std::size_t sourceBytes = std::strlen(source) + 1;
  const std::size_t reasonBytes = std::strlen(reason) + 1;
  qvcs::Request request(connection, kFailedEntryMessage, static_cast<int32_t>(sourceBytes));
  if (!request.begun()) {
    ReportError("Cannot send failed entry log message to server");
    return -1;
  }
  if (!request.Data(source, sourceBytes).ok()) {
    ReportError("Cannot send source to server");
    return -1;
  }
  if (!request.Int(static_cast<int32_t>(reasonBytes)).Data(reason, reasonBytes).ok()) {
    ReportError("Cannot send failed entry message to server");
    return -1;
  }
  // Returns 0 only when the exchange and its logged-on check both succeed.
  return request.ExchangeLoggedOn(kFailedEntryDescriptor).ok() ? 0 : -1;
}
