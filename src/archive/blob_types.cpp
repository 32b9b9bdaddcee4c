/*
 * Resolves a BLOB type name to its number. The local table answers first. Only a name it does not
 * know, on a connection at kBLOBTypeServerLevel or above, is sent to the server, whose answer is
 * either a type number or an error text that is logged.
 */
#include "archive/blob_types.h"

#include <cstring>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "protocol/connection.h"
#include "protocol/request.h"

namespace {

constexpr char kBLOBTypeDescriptor[] = "H T4 L D-1 O I E";

}  // namespace

uint32_t QvCSGetBLOBTypeFromName(QvCSConnection* connection, const char* name) {
  if (name == nullptr || name[0] == '\0') return kBLOBTypeUnknown;
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:typeName=%s", name);
  const uint32_t local = BLOBTypeFromName(name);
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:typeNumber=%08x", local);
  // A known local type, a missing connection or an older server ends the lookup with the local
  // result, kBLOBTypeUnknown included.
  if (local != kBLOBTypeUnknown || connection == nullptr ||
      connection->serverVersion < kBLOBTypeServerLevel) {
    return local;
  }
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:Asking server for type number");

  // The name is sent with its terminator, so "PCL" takes 4 bytes.
  const std::size_t nameBytes = std::strlen(name) + 1;
  qvcs::Request request(connection, kBLOBTypeMessage, static_cast<int32_t>(nameBytes));
  if (!request.begun()) {
    LogMessage(1, "Unable to send get BLOB type from name request to server");
    return kBLOBTypeUnknown;
  }
  if (!request.Data(name, nameBytes).ok()) {
    LogMessage(1, "Unable to send BLOB type name to server");
    return kBLOBTypeUnknown;
  }
  const qvcs::Reply reply = request.ExchangeLoggedOn(kBLOBTypeDescriptor);
  if (!reply.ok()) return kBLOBTypeNotSent;
  QvCSHeader answer;
  if (reply.ReadHeader(&answer) != 0) {
    LogMessage(1, "Unable to get response of get BLOB type from name request");
    return kBLOBTypeUnknown;
  }
  if (answer.first != kBLOBTypeUnknownStatus) return static_cast<uint32_t>(answer.second);
  // The error text's length is checked against the buffer before any read. text has one byte more
  // and starts zeroed, so a 250-byte text still ends in NUL.
  if (answer.second > static_cast<int32_t>(kBLOBTypeErrorTextLimit)) {
    LogMessage(1, "Error message from server exceeds limit of %zu chars", kBLOBTypeErrorTextLimit);
    return kBLOBTypeUnknown;
  }
  char text[kBLOBTypeErrorTextLimit + 1] = {};
  if (reply.ReadData(text, answer.second) != 0) {
    LogMessage(1, "Error getting error message from server");
    return kBLOBTypeUnknown;
  }
  LogMessage(0, "%s", text);
  return kBLOBTypeUnknown;
}
