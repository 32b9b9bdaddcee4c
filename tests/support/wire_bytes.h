// Bytes as the protocol carries them: 32-bit values, least significant byte
// first.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/byte_order.h"

// The 4 bytes of one value (its low 32 bits).
inline std::string Int(int64_t value) {
  std::string bytes(4, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
  return bytes;
}

// The bytes of several values in a row.
inline std::string Words(std::initializer_list<uint32_t> values) {
  std::string bytes;
  for (uint32_t value : values) bytes += Int(value);
  return bytes;
}
