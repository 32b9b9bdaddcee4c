/*
 * Checks passwords against a policy text and computes the 32-bit hash that is sent in their place.
 * The policy check reads its two limits with PolicyNumber and classifies characters with
 * GroupCount. The hash runs a table-driven register whose table is built at compile time.
 */
#include "login/password.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/numeric.h"
#include "protocol/wire.h"

namespace {

// The reflected table of the IEEE 802.3 polynomial.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    // Shifts the byte value through eight rounds, folding in the reflected polynomial whenever the
    // low bit is set.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    table[i] = value;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

// Marks a text that holds a hash already.
constexpr char kHashMarker = 0x08;

// The number after the first `letter` of the policy, as by atoi; 0 without.
int32_t PolicyNumber(const char* policy, char letter) {
  const char* at = std::strchr(policy, letter);
  // Reads from just after the first occurrence of the letter: PolicyNumber("m8g3", 'g') gives 3.
  return at == nullptr ? 0 : Atoi32(at + 1);
}

int32_t GroupCount(const char* password) {
  bool capital = false, small = false, digit = false, other = false;
  for (const char* p = password; *p != '\0'; ++p) {
    const char c = *p;
    if (c >= 'A' && c <= 'Z') {
      capital = true;
    } else if (c >= 'a' && c <= 'z') {
      small = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  // Counts the groups present, not the characters: "Ab1!" gives 4 and "abc" gives 1.
  return int32_t{capital} + int32_t{small} + int32_t{digit} + int32_t{other};
}

}  // namespace

StatusCode QvCSCheckPasswordPolicy(const char* policy, const char* password) {
  if (policy == nullptr || policy[0] == '\0') return kStatusOk;
  const int32_t minimumLength = PolicyNumber(policy, 'm');
  if (minimumLength > 0 &&
      (password == nullptr || std::strlen(password) < static_cast<std::size_t>(minimumLength))) {
    return kPasswordTooShort;
  }
  const int32_t minimumGroups = PolicyNumber(policy, 'g');
  if (minimumGroups <= 0) return kStatusOk;
  // The group check runs only after the length check passes, so a password that fails both limits
  // reports too short.
  if (password == nullptr || GroupCount(password) < minimumGroups) return kPasswordTooFewGroups;
  return kStatusOk;
}

uint32_t PasswordHashRegister(uint32_t start, const uint8_t* bytes, std::size_t count) {
  uint32_t value = start;
  // One table lookup per byte, indexed by the register's low byte mixed with the input byte.
  for (std::size_t i = 0; i < count; ++i) value = (value >> 8) ^ kTable[(value ^ bytes[i]) & 0xFF];
  return value;
}

uint32_t hashPassword(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  if (text[0] == kHashMarker) return Strtoul32Hex(text + 1);
  return PasswordHashRegister(kPasswordHashStart, reinterpret_cast<const uint8_t*>(text),
                              std::strlen(text));
}

uint32_t QvCSHashPassword(const char* text) {
  // The wait comes before hashing and applies to every call, including empty and already-hashed
  // texts.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  return hashPassword(text);
}
