/*
 * Fills 16 bytes from getrandom, going on after a short fill and retrying after a signal
 * interrupt, then writes each byte as two lower-case hex digits, high nibble first; on failure
 * `id` is left untouched.
 */
#include "conversation_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace qvcs::relay {

bool NewConversationId(std::string* id) {
  uint8_t random[16];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  id->clear();
  for (const uint8_t byte : random) {
    id->push_back(kHex[byte >> 4]);
    id->push_back(kHex[byte & 15]);
  }
  return true;
}

}  // namespace qvcs::relay
