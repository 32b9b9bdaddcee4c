#include "transport/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "the decoder stores a group's bytes as one little-endian word");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup per half group.
constexpr std::array<uint16_t, 4096> MakePairTable() {
  std::array<uint16_t, 4096> table{};
  for (unsigned v = 0; v < 4096; ++v) {
    // Stored so that a little-endian 16-bit store writes the high sextet first.
    table[v] = static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) |
                                     static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
  }
  return table;
}
constexpr auto kPairs = MakePairTable();

// The decoding tables give, for a character at each of the four places of a
// group, its contribution to the group's three bytes laid out as a
// little-endian word (byte 0 first), or kInvalid for '=' and for characters
// outside the alphabet. A group is then four lookups ORed together and one
// word store.
constexpr uint32_t kInvalid = 0x01000000;
enum class Place { kFirst, kSecond, kThird, kFourth };

constexpr std::array<uint32_t, 256> MakeDecodeTable(Place place) {
  std::array<uint32_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (uint32_t s = 0; s < 64; ++s) {
    uint32_t bits = 0;
    switch (place) {
      case Place::kFirst: bits = s << 2; break;
      case Place::kSecond: bits = s >> 4 | (s & 15) << 12; break;
      case Place::kThird: bits = (s >> 2) << 8 | (s & 3) << 22; break;
      case Place::kFourth: bits = s << 16; break;
    }
    table[static_cast<uint8_t>(kAlphabet[s])] = bits;
  }
  return table;
}
constexpr auto kDecode0 = MakeDecodeTable(Place::kFirst);
constexpr auto kDecode1 = MakeDecodeTable(Place::kSecond);
constexpr auto kDecode2 = MakeDecodeTable(Place::kThird);
constexpr auto kDecode3 = MakeDecodeTable(Place::kFourth);

// The group's three bytes (byte 0 lowest), or kInvalid or more when the
// group holds "=" or a character outside the alphabet.
inline uint32_t GroupBytes(const uint8_t* in) {
  return kDecode0[in[0]] | kDecode1[in[1]] | kDecode2[in[2]] | kDecode3[in[3]];
}

inline void StoreGroupBytes(uint8_t* out, uint32_t bytes, std::size_t count) {
  const uint8_t b[3] = {static_cast<uint8_t>(bytes), static_cast<uint8_t>(bytes >> 8),
                        static_cast<uint8_t>(bytes >> 16)};
  std::memcpy(out, b, count);
}

inline void StorePair(char* out, uint32_t twelveBits) { std::memcpy(out, &kPairs[twelveBits], 2); }

// Four characters for three bytes. The bytes are read before anything is
// written, so `out` may overlap them.
inline void EncodeGroup(char* out, const uint8_t* in) {
  const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 | in[2];
  StorePair(out, v >> 12);
  StorePair(out + 2, v & 0xFFF);
}

// The padded group for the last one or two bytes; nothing for none.
inline void EncodeTail(char* out, const uint8_t* in, std::size_t rest) {
  if (rest == 0) return;
  const uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (rest == 2 ? in[1] << 8 : 0);
  StorePair(out, v >> 12);
  StorePair(out + 2, v & 0xFFF);
  out[3] = '=';
  if (rest == 1) out[2] = '=';
}

// The last group, or one with "=" or a bad character in it: writes exactly
// its yield and gives it, or -1.
[[gnu::noinline]] int DecodeGroupSlowly(const uint8_t* in, uint8_t* out) {
  int yield = 3;
  uint8_t group[4];
  for (int i = 0; i < 4; ++i) {
    if (in[i] == '=') {
      --yield;
      group[i] = 'A';  // the zero sextet
    } else {
      group[i] = in[i];
    }
  }
  const uint32_t bytes = GroupBytes(group);
  if (yield < 0 || bytes >= kInvalid) return -1;
  StoreGroupBytes(out, bytes, static_cast<std::size_t>(yield));
  return yield;
}

}  // namespace

int32_t Base64Encode(char* out, std::size_t space, const uint8_t* bytes, std::size_t count) {
  if (out == nullptr || bytes == nullptr) return -1;
  if (space < Base64EncodedLength(count) + 1) return -1;
  const std::size_t whole = count / 3;
  for (std::size_t g = 0; g < whole; ++g) EncodeGroup(out + 4 * g, bytes + 3 * g);
  EncodeTail(out + 4 * whole, bytes + 3 * whole, count - 3 * whole);
  out[Base64EncodedLength(count)] = '\0';
  return 0;
}

void Base64EncodeInPlace(uint8_t* buffer, std::size_t count, std::size_t offset) {
  // Last group first: group g's characters go to offset + 4g, at or behind
  // its own bytes at 3g, so they never reach the bytes of a group still to
  // be read (all of which lie before 3g), and a group's bytes are loaded
  // before its characters are stored.
  char* out = reinterpret_cast<char*>(buffer) + offset;
  const std::size_t whole = count / 3;
  EncodeTail(out + 4 * whole, buffer + 3 * whole, count - 3 * whole);
  for (std::size_t g = whole; g-- > 0;) EncodeGroup(out + 4 * g, buffer + 3 * g);
}

int32_t Base64DecodeTo(const char* text, std::size_t length, uint8_t* out, std::size_t* count) {
  if (text == nullptr || out == nullptr || count == nullptr || length % 4 != 0) return -1;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  std::size_t produced = 0;
  for (std::size_t i = 0; i < length; i += 4) {
    const uint32_t bytes = GroupBytes(in + i);
    if (bytes < kInvalid && i + 4 < length) [[likely]] {
      // A whole word: its fourth byte is overwritten by the next group,
      // and it never reaches unread input when decoding in place.
      std::memcpy(out + produced, &bytes, sizeof bytes);
      produced += 3;
      continue;
    }
    const int yield = DecodeGroupSlowly(in + i, out + produced);
    if (yield < 0) return -1;
    produced += static_cast<std::size_t>(yield);
  }
  *count = produced;
  return 0;
}

int32_t Base64Decode(char* text, std::size_t* count) {
  if (text == nullptr || count == nullptr) return -1;
  const std::size_t length = std::strlen(text);
  if (length % 4 != 0) return -1;
  *count = 0;
  std::size_t produced = 0;
  if (Base64DecodeTo(text, length, reinterpret_cast<uint8_t*>(text), &produced) != 0) return -1;
  text[produced] = '\0';
  *count = produced;
  return 0;
}
