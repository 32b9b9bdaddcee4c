#include "archive/blob_types.h"

#include <strings.h>

#include <cstring>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "platform/numeric.h"
#include "protocol/connection.h"

namespace {

struct BLOBTypeName {
  const char* name;
  uint32_t type;
};

// Names are searched before extensions, so the order of the two tables
// matters only within each; no text appears in both.
constexpr BLOBTypeName kTypeNames[] = {
    {"PCL", 1},  {"TIF", 2},
    {"TEXT", 3}, {"TXT", 3},
    {"FAX", 4},  {"PDF", 8},
    {"HTML", 9}, {"XML", 10},
    {"JPG", 11}, {"CPCL", 12},
    {"DL", 255}, {"FL", 256},
    {"JL", 257}, {"CONTAINER", kBLOBTypeContainerBit},
};

constexpr BLOBTypeName kTypeExtensions[] = {
    {".PCL", 1},   {".TIF", 2},   {".TEXT", 3}, {".TXT", 3},  {".FAX", 4},
    {".PDF", 8},   {".HTM", 9},   {".HTML", 9}, {".XML", 10}, {".JPG", 11},
    {".JPEG", 11}, {".CPCL", 12}, {".DL", 255}, {".FL", 256}, {".JL", 257},
};

constexpr char kBLOBTypeDescriptor[] = "H T4 L D-1 O I E";

template <std::size_t N>
uint32_t Lookup(const BLOBTypeName (&table)[N], const char* name) {
  for (const BLOBTypeName& row : table) {
    if (strcasecmp(row.name, name) == 0) return row.type;
  }
  return kBLOBTypeUnknown;
}

}  // namespace

uint32_t BLOBTypeFromName(const char* name) {
  if (name == nullptr) return kBLOBTypeUnknown;
  const char* end = nullptr;
  const uint32_t number = Strtoul32(name, &end);
  if (*end == '\0') return number;
  const uint32_t type = Lookup(kTypeNames, name);
  return type != kBLOBTypeUnknown ? type : Lookup(kTypeExtensions, name);
}

uint32_t QvCSGetBLOBTypeFromName(QvCSConnection* connection, const char* name) {
  if (name == nullptr || name[0] == '\0') return kBLOBTypeUnknown;
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:typeName=%s", name);
  const uint32_t local = BLOBTypeFromName(name);
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:typeNumber=%08x", local);
  if (local != kBLOBTypeUnknown || connection == nullptr ||
      connection->serverVersion < kBLOBTypeServerLevel) {
    return local;
  }
  if (debugLevel > 1) LogMessage(0, "QvCSGetBLOBTypeFromName:Asking server for type number");

  const std::size_t nameBytes = std::strlen(name) + 1;
  if (QvCSStartRequest(connection, kBLOBTypeMessage, static_cast<int32_t>(nameBytes)) != 0) {
    QvCSAbandonRequest(connection);
    LogMessage(1, "Unable to send get BLOB type from name request to server");
    return kBLOBTypeUnknown;
  }
  if (QvCSSendData(connection, name, nameBytes) != 0) {
    QvCSAbandonRequest(connection);
    LogMessage(1, "Unable to send BLOB type name to server");
    return kBLOBTypeUnknown;
  }
  if (QvCSExchange(connection, kBLOBTypeDescriptor) != 0 ||
      QvCSCheckLoggedOn(connection, nullptr) != 0) {
    return kBLOBTypeNotSent;
  }
  QvCSHeader answer;
  if (QvCSReadHeader(connection, &answer) != 0) {
    LogMessage(1, "Unable to get response of get BLOB type from name request");
    return kBLOBTypeUnknown;
  }
  if (answer.first != kBLOBTypeUnknownStatus) {
    QvCSDiscardReply(connection);
    return static_cast<uint32_t>(answer.second);
  }
  if (answer.second > static_cast<int32_t>(kBLOBTypeErrorTextLimit)) {
    LogMessage(1, "Error message from server exceeds limit of %zu chars", kBLOBTypeErrorTextLimit);
    QvCSDiscardReply(connection);
    return kBLOBTypeUnknown;
  }
  char text[kBLOBTypeErrorTextLimit + 1] = {};
  if (QvCSReadData(connection, text, answer.second) != 0) {
    LogMessage(1, "Error getting error message from server");
    return kBLOBTypeUnknown;
  }
  QvCSDiscardReply(connection);
  LogMessage(0, "%s", text);
  return kBLOBTypeUnknown;
}
