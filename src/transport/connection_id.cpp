/*
 * Holds the one connection identifier in a fixed buffer set up from kNewConnectionId. The pointer
 * from ConnectionId stays valid while SetConnectionId rewrites the text under it.
 */
#include "transport/connection_id.h"

#include <algorithm>
#include <array>

namespace {

using IdBuffer = std::array<char, kConnectionIdCapacity>;

constexpr IdBuffer InitialId() {
  IdBuffer id{};
  std::copy_n(kNewConnectionId, sizeof kNewConnectionId, id.begin());
  return id;
}

IdBuffer currentId = InitialId();

}  // namespace

const char* ConnectionId() { return currentId.data(); }

int32_t SetConnectionId(std::string_view id) {
  // A size of exactly 120 is refused too, since the NUL needs a place.
  if (id.size() >= kConnectionIdCapacity) return -1;
  std::copy_n(id.data(), id.size(), currentId.begin());
  currentId[id.size()] = '\0';
  return 0;
}
