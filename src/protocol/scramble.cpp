#include "protocol/scramble.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Seen as a bit sequence a_0, a_1, ..., the generator's state s_t holds
// a_t .. a_{t+30} in its bits 0..30, a step moves t on by one, and
//   a_{n} = a_{n-31} ^ a_{n-24} ^ a_{n-20} ^ a_{n-8}.
// The keystream byte of state s_t is a_t .. a_{t+7}: an 8-bit window that
// slides one bit per step.
//
// Stepping one bit at a time costs several dependent operations per bit.
// Squaring the recurrence's polynomial three times (over GF(2) that spreads
// every lag by 8) gives a relation whose smallest lag is 64:
//   a_{n} = a_{n-64} ^ a_{n-160} ^ a_{n-192} ^ a_{n-248},
// so once the first 256 bits are known the sequence grows a whole 64-bit
// word at a time. The windows of 64 bytes in a row then lie in one 71-bit
// run of the sequence, and are tested for zero all at once; only a zero
// window (about one in 256) sends a block down a slower path.

namespace {

constexpr uint32_t kStateMask = 0x7FFFFFFF;

// Bits n .. n+63 of the 128-bit value high:low (n below 64).
uint64_t Funnel(uint64_t low, uint64_t high, unsigned n) {
  return (low >> n) | ((high << 1) << (63 - n));
}

// The next 64 bits of the sequence straight from the register, eight steps
// at a time: the eight new bits depend only on bits of the current state.
uint64_t RegisterWord(uint32_t& state) {
  uint64_t word = 0;
  for (int byte = 0; byte < 8; ++byte) {
    word |= static_cast<uint64_t>(state & 0xFF) << (8 * byte);
    const uint32_t fresh = (state ^ (state >> 7) ^ (state >> 11) ^ (state >> 23)) & 0xFF;
    state = (state >> 8) | (fresh << 23);
  }
  return word;
}

// The generator at position t of the sequence, held as four words w_j ..
// w_{j+3} (word w_k holds a_{64k} .. a_{64k+63}, a_{64k} in bit 0) and t's
// bit `offset_` (0..63) inside w_j. The first four words come from the
// register; each later one from the four before it (lags 64, 160, 192, 248).
class Keystream {
 public:
  explicit Keystream(uint32_t state)
      : w0_(RegisterWord(state)),
        w1_(RegisterWord(state)),
        w2_(RegisterWord(state)),
        w3_(RegisterWord(state)) {}

  // Bits t .. t+63, and t+64 .. t+127.
  uint64_t Low() const { return Funnel(w0_, w1_, offset_); }
  uint64_t High() const { return Funnel(w1_, w2_, offset_); }

  void Advance(unsigned bits) {  // at most 64
    offset_ += bits;
    if (offset_ >= 64) {
      offset_ -= 64;
      const uint64_t next = w3_ ^ Funnel(w1_, w2_, 32) ^ w1_ ^ Funnel(w0_, w1_, 8);
      w0_ = w1_;
      w1_ = w2_;
      w2_ = w3_;
      w3_ = next;
    }
  }

  // One byte's worth: a step, then more while the window is zero.
  uint8_t NextByte() {
    uint8_t window = 0;
    do {
      Advance(1);
      window = static_cast<uint8_t>(Low());
    } while (window == 0);
    return window;
  }

  uint32_t State() const { return static_cast<uint32_t>(Low()) & kStateMask; }

 private:
  uint64_t w0_, w1_, w2_, w3_;
  unsigned offset_ = 0;
};

// Bit k is set when the 8-bit window at bit k of the run high:low is not
// zero, for k = 0..63 (the high word supplies bits 64..70).
uint64_t NonZeroWindows(uint64_t low, uint64_t high) {
  low |= Funnel(low, high, 1);
  high |= high >> 1;
  low |= Funnel(low, high, 2);
  high |= high >> 2;
  return low | Funnel(low, high, 4);
}

// The windows of eight states in a row, window i in byte i (bits 8i ..
// 8i+7), from the 15-bit run of the sequence they cover: window i is run
// bits i .. i+7. The run's first byte and its last seven bits contribute
// to each window separately, so two tables of 256 words, indexed by one
// byte each, do the shuffling.
struct WindowTables {
  uint64_t low[256];   // run bits 0..7 shifted into each window
  uint64_t high[256];  // run bits 8..14 (bit 15 is ignored)
};

constexpr WindowTables MakeWindowTables() {
  WindowTables tables{};
  for (uint64_t b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) {
      tables.low[b] |= ((b >> i) & 0xFF) << (8 * i);
      tables.high[b] |= ((b << (8 - i)) & 0xFF) << (8 * i);
    }
  }
  return tables;
}

constexpr WindowTables kWindowTables = MakeWindowTables();

uint64_t EightWindows(uint64_t run) {
  return kWindowTables.low[run & 0xFF] | kWindowTables.high[(run >> 8) & 0xFF];
}

void XorEightBytes(uint8_t* bytes, uint64_t keystream) {
  if constexpr (std::endian::native == std::endian::big) keystream = __builtin_bswap64(keystream);
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  word ^= keystream;
  std::memcpy(bytes, &word, sizeof word);
}

// Eight bytes: their states are t+1 .. t+8, their windows lie in the run of
// bits t+1 .. t+15. A zero window among them takes the byte-by-byte path.
void ScrambleEightBytes(uint8_t* bytes, Keystream& keystream) {
  const uint64_t run = (keystream.Low() >> 1) & 0x7FFF;
  if ((NonZeroWindows(run, 0) & 0xFF) == 0xFF) {
    XorEightBytes(bytes, EightWindows(run));
    keystream.Advance(8);
  } else {
    for (int i = 0; i < 8; ++i) bytes[i] ^= keystream.NextByte();
  }
}

// Sixty-four bytes: states t+1 .. t+64, windows in bits t+1 .. t+71. When
// one of the 64 windows is zero, eight bytes at a time instead.
void ScrambleSixtyFourBytes(uint8_t* bytes, Keystream& keystream) {
  const uint64_t low = keystream.Low();
  const uint64_t high = keystream.High();
  const uint64_t runLow = Funnel(low, high, 1);
  const uint64_t runHigh = high >> 1;
  if (NonZeroWindows(runLow, runHigh) == ~0ull) {
    for (unsigned group = 0; group < 8; ++group) {
      XorEightBytes(bytes + 8 * group, EightWindows(Funnel(runLow, runHigh, 8 * group)));
    }
    keystream.Advance(64);
  } else {
    for (unsigned group = 0; group < 8; ++group) ScrambleEightBytes(bytes + 8 * group, keystream);
  }
}

}  // namespace

uint32_t QvCSScramble(void* buffer, std::size_t count, uint32_t key) {
  const uint32_t seed = key & kStateMask;
  if (buffer == nullptr || count == 0 || seed == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  Keystream keystream(seed);
  std::size_t i = 0;
  for (; count - i >= 64; i += 64) {
    // Large buffers wait on memory: asking for the bytes 1 KiB ahead lets
    // their loads overlap the keystream work instead of following it.
    __builtin_prefetch(bytes + std::min(i + 1024, count - 1), 1);
    ScrambleSixtyFourBytes(bytes + i, keystream);
  }
  for (; count - i >= 8; i += 8) ScrambleEightBytes(bytes + i, keystream);
  for (; i < count; ++i) bytes[i] ^= keystream.NextByte();
  return keystream.State();
}

PasswordField ScrambledPasswordField(const char* password) {
  PasswordField field{};
  const std::size_t length = std::min(std::strlen(password), kPasswordFieldSize - 1);
  std::memcpy(field.data(), password, length);
  QvCSScramble(field.data(), field.size(), kPasswordKey);
  return field;
}
