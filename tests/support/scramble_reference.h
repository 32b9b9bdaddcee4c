// The scrambler written the plain way: one generator step per loop turn,
// exactly as the keystream is defined. Tests check QvCSScramble against it
// and the benchmark measures QvCSScramble beside it.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t ReferenceScramble(uint8_t* bytes, std::size_t count, uint32_t key) {
  uint32_t state = key & 0x7FFFFFFF;
  if (bytes == nullptr || count == 0 || state == 0) return 0;
  for (std::size_t i = 0; i < count; ++i) {
    do {
      const uint32_t bit = (state ^ (state >> 7) ^ (state >> 11) ^ (state >> 23)) & 1;
      state = (state >> 1) | (bit << 30);
    } while ((state & 0xFF) == 0);
    bytes[i] ^= static_cast<uint8_t>(state);
  }
  return state;
}
