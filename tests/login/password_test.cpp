/*
 * Tests the password helpers: the check of a password against a policy text, and the 32-bit hash
 * that is sent with a changed password. The hash is compared with zlib's crc32. Hashes held
 * directly, as byte 8 followed by hexadecimal text, are checked separately, along with the delay
 * of the public hash call.
 */
#include "login/password.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>

#include "protocol/wire.h"

namespace {

// The number after the first m is a minimum length (53 when too short). The number after g is a
// count of character groups: lower, upper, digit and other, with 0x80 and above counted as other
// (54 when too few). An absent policy, m or g without digits, or a negative number asks nothing.
// An absent password fails any asked check.
TEST(PasswordPolicyTest, LengthAndGroupsAreCheckedAsThePolicyAsks) {
  const struct {
    const char* policy;
    const char* password;
    StatusCode status;
  } cases[] = {
      {"m8g3", "Abcdefg1", 0}, {"m8g3", "Abcdef1", 53}, {"m8g3", "abcdefgh1", 54},
      {"m8g3", nullptr, 53},   {"g2", nullptr, 54},     {"g2", "a\xE9", 0},  // 0x80 up: other
      {"g4", "aA1 ", 0},       {"g5", "aA1 ", 54},      {"", nullptr, 0},
      {nullptr, "x", 0},       {"xm", "", 0},           {"m0g0", "", 0},
      {"min 3, g", "ab", 0},   {"max m3", "ab", 0},  // the first m counts
      {"g1m2", "a", 53},       {"m-4", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QvCSCheckPasswordPolicy(c.policy, c.password), c.status)
        << (c.policy ? c.policy : "(none)") << " / " << (c.password ? c.password : "(none)");
  }
}

TEST(PasswordHashTest, TheHashIsACrc32RegisterFromTheStartValueWithoutInversions) {
  EXPECT_GE(kPasswordHashStart, 100u);
  EXPECT_LE(kPasswordHashStart, 999u);
  // zlib's crc32 inverts the register before and after the run.
  for (const std::string text : {"a", "secret", "Pass word 123", "\xFF\x80"}) {
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    // Inverting the start before the call and the result after it undoes zlib's two inversions.
    // This leaves the bare register run from kPasswordHashStart.
    const uint32_t expected =
        ~static_cast<uint32_t>(crc32(~kPasswordHashStart & 0xFFFFFFFFu, bytes, text.size()));
    EXPECT_EQ(hashPassword(text.c_str()), expected) << text;
  }
  // The register from all ones is the common CRC-32 before its inversion.
  EXPECT_EQ(PasswordHashRegister(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("123456789"), 9),
            ~0xCBF43926u);
}

// Null and empty give 0. After byte 8 the rest is read as hexadecimal, with an optional 0x. "-1"
// gives all ones, a value wider than 32 bits gives 0xFFFFFFFF, and a non-hex or empty rest gives
// 0.
TEST(PasswordHashTest, EmptyAndHeldHashes) {
  EXPECT_EQ(hashPassword(nullptr), 0u);
  EXPECT_EQ(hashPassword(""), 0u);
  EXPECT_EQ(hashPassword("\x08"
                         "1A2B"),
            0x1A2Bu);
  EXPECT_EQ(hashPassword("\x08"
                         "0xff"),
            0xFFu);
  EXPECT_EQ(hashPassword("\x08"
                         "-1"),
            0xFFFFFFFFu);
  EXPECT_EQ(hashPassword("\x08"
                         "123456789"),
            0xFFFFFFFFu);  // beyond 32 bits
  EXPECT_EQ(hashPassword("\x08"
                         "zz"),
            0u);
  EXPECT_EQ(hashPassword("\x08"), 0u);
}

// QvCSHashPassword returns the same value as hashPassword but takes at least 250 ms.
TEST(PasswordHashTest, ThePublicHashWaitsAQuarterSecond) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QvCSHashPassword("secret"), hashPassword("secret"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
}

}  // namespace
