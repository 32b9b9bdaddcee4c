// Reads a server's reply as the request's descriptor describes it.
//
// The relay cannot know where a reply ends except from the descriptor, so
// it reads exactly the values and byte runs the descriptor names, follows
// its conditions on the values as they arrive, and stops where the
// descriptor stops (see descriptor.h). The login service puts its status
// first: for it one status value is read before the descriptor's values;
// when the request is an authentication (message 6003) and the status is
// neither 0 nor 4, one detail value follows the status; and any status
// other than 0 ends the reply there.
//
// What was read before a failure stays in `reply`, so the client can be
// given the values that came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "descriptor.h"
#include "outcome.h"
#include "server_link.h"

namespace qvcs::relay {

struct ReplyItem {
  bool isData = false;
  uint32_t value = 0;                // a value item
  std::unique_ptr<uint8_t[]> bytes;  // a byte run
  std::size_t count = 0;
};

struct ReplyShape {
  const std::vector<DescriptorToken>* tokens = nullptr;
  bool loginService = false;
  bool authentication = false;  // login service, message 6003
  uint64_t maxBytes = 0;        // values count 4 bytes each
};

// kOk, or the failure of the link (kClosed, kTimeout, kStopping), kBadReply
// for a byte run that would take the reply over maxBytes, kNoResources.
Outcome ReadReply(ServerLink& link, const ReplyShape& shape, std::vector<ReplyItem>* reply);

}  // namespace qvcs::relay
