// The request body the tool posts, parsed.
//
//   { "server" : { "type" : "VeZevedod", "name" : "srv1", "port" : 811 },
//     "data" : [{"i" : 0}, {"d" : "AQAAAAAAAAA="}],
//     "response" : "H" , "connectionId" : "NewConection" }
//
// All four members must be there (others are ignored); each item is an
// object with exactly one member, "i" with an integer in the signed or
// unsigned 32-bit range, or "d" with a base64 string. The type has at most
// 66 characters, the name at most 255, the port is 1 to 65535.
//
// The body is parsed where it lies and data items are decoded in place, in
// the body's own buffer: a request of hundreds of megabytes costs no second
// copy. The items therefore point into that buffer and live as long as it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outcome.h"

namespace qvcs::relay {

// Bytes the body buffer must hold beyond the body itself (the parser reads
// ahead in wide words).
extern const std::size_t kBodyPadding;

struct RequestItem {
  bool isData = false;
  uint32_t value = 0;        // an integer item's 32 bits
  uint8_t* bytes = nullptr;  // a data item's decoded bytes, in the body buffer
  std::size_t count = 0;
};

struct RelayRequest {
  std::string serverType;
  std::string serverName;
  int32_t port = 0;
  std::vector<RequestItem> items;
  std::string descriptor;
  std::string connectionId;
};

// Parses `length` bytes at `body`, a buffer of at least length + kBodyPadding
// bytes. kOk, kBadBody, or kNoResources. `out->connectionId` is set as soon as it
// has been read, even when a later part of the body is bad.
Outcome ParseRelayRequest(char* body, std::size_t length, RelayRequest* out);

// The message id the log line shows: the login service's is the first
// item, an archive request's the first four bytes of its second (its 8-byte
// header). -1 when the request has no such item.
int64_t RequestMessageId(const RelayRequest& request, bool loginService);

}  // namespace qvcs::relay
