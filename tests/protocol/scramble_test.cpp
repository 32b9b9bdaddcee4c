#include "protocol/scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/scramble_reference.h"

namespace {

std::vector<uint8_t> RandomBytes(std::size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Keys worth a look: small ones, the top bit set, single bits (key
// 0x40000000 starts with thirty zero bits, so its first windows are zero
// and the slow path runs at once), all bits, and a spread of random ones.
std::vector<uint32_t> Keys() {
  std::vector<uint32_t> keys = {1,          2,          0xFF,       0x100,      0x12345678,
                                0x40000000, 0xC0000000, 0x80000001, 0x7FFFFFFF, 0xFFFFFFFF,
                                0x00800000, 0x80800000, 0x00000800, 0x40000001};
  std::mt19937 random(7);
  for (int i = 0; i < 32; ++i) keys.push_back(random());
  return keys;
}

// Keystream bytes from the reference, pinned so that a change in both the
// reference and the code would still be seen.
TEST(QvCSScramble, KnownKeystreams) {
  const struct {
    uint32_t key;
    std::vector<uint8_t> keystream;
    uint32_t state;
  } cases[] = {
      // The first bytes are the state itself, shifted: 0x12345678 >> 1 ends in 0x3C.
      {0x12345678,
       {0x3C, 0x9E, 0xCF, 0x67, 0xB3, 0x59, 0xAC, 0x56, 0x2B, 0x15, 0x8A, 0x45, 0xA2, 0xD1, 0x68,
        0x34},
       0x013D1234},
      // Thirty zero bits first: the zero windows are stepped over.
      {0x40000000,
       {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02,
        0x01},
       0x11801101},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.keystream.size(), 0);
    EXPECT_EQ(QvCSScramble(bytes.data(), bytes.size(), c.key), c.state) << c.key;
    EXPECT_EQ(bytes, c.keystream) << c.key;
  }
}

TEST(QvCSScramble, MatchesTheBitSerialReferenceForEveryLengthAndKey) {
  const std::vector<uint8_t> input = RandomBytes(300, 1);
  for (uint32_t key : Keys()) {
    for (std::size_t length = 0; length <= input.size(); ++length) {
      std::vector<uint8_t> fast(input.begin(), input.begin() + static_cast<long>(length));
      std::vector<uint8_t> reference = fast;
      const uint32_t state = QvCSScramble(fast.data(), length, key);
      ASSERT_EQ(state, ReferenceScramble(reference.data(), length, key)) << key << " " << length;
      ASSERT_EQ(fast, reference) << key << " " << length;
    }
  }
}

TEST(QvCSScramble, MatchesTheReferenceOnALargeBuffer) {
  const std::vector<uint8_t> input = RandomBytes((1u << 20) + 5, 2);
  for (uint32_t key : {0x12345678u, 0x40000000u, 0xDEADBEEFu}) {
    std::vector<uint8_t> fast = input;
    std::vector<uint8_t> reference = input;
    EXPECT_EQ(QvCSScramble(fast.data(), fast.size(), key),
              ReferenceScramble(reference.data(), reference.size(), key));
    EXPECT_TRUE(fast == reference) << key;
  }
}

TEST(QvCSScramble, IsItsOwnInverseAndNeverLeavesAByteUnchanged) {
  const std::vector<uint8_t> input = RandomBytes(10000, 3);
  for (uint32_t key : Keys()) {
    std::vector<uint8_t> bytes = input;
    QvCSScramble(bytes.data(), bytes.size(), key);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_NE(bytes[i], input[i]) << key << " " << i;
    QvCSScramble(bytes.data(), bytes.size(), key);
    EXPECT_TRUE(bytes == input) << key;
  }
}

TEST(QvCSScramble, IgnoresTheTopBitOfTheKey) {
  for (uint32_t key : {1u, 0x12345678u, 0x40000000u}) {
    std::vector<uint8_t> low(1000, 0);
    std::vector<uint8_t> high(1000, 0);
    EXPECT_EQ(QvCSScramble(low.data(), low.size(), key),
              QvCSScramble(high.data(), high.size(), key | 0x80000000u));
    EXPECT_EQ(low, high);
  }
}

TEST(QvCSScramble, ChangesNothingWithoutKeyBytesOrBuffer) {
  const std::vector<uint8_t> input = RandomBytes(64, 4);
  // 0x80000000 has no bit in the generator's 31: it would never yield a
  // non-zero byte, so it is treated like 0 instead of looping.
  for (uint32_t key : {0u, 0x80000000u}) {
    std::vector<uint8_t> bytes = input;
    EXPECT_EQ(QvCSScramble(bytes.data(), bytes.size(), key), 0u);
    EXPECT_EQ(bytes, input);
  }
  std::vector<uint8_t> bytes = input;
  EXPECT_EQ(QvCSScramble(bytes.data(), 0, 1), 0u);
  EXPECT_EQ(bytes, input);
  EXPECT_EQ(QvCSScramble(nullptr, 10, 1), 0u);
}

}  // namespace
