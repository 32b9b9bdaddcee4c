#include "protocol/scramble.h"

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
// word at a time. Eight windows in a row then come out of one 15-bit run of
// the sequence, and only a zero window (about one in 256) needs the
// one-byte-at-a-time path.

namespace {

constexpr uint32_t kStateMask = 0x7FFFFFFF;

// The bit sequence in 64-bit words: word w_k holds a_{64k} .. a_{64k+63},
// a_{64k} in bit 0.
class SequenceWords {
 public:
  explicit SequenceWords(uint32_t state) {
    // The first four words straight from the register, eight steps at a
    // time: the eight new bits depend only on bits of the current state.
    for (uint64_t& word : recent_) {
      word = 0;
      for (int byte = 0; byte < 8; ++byte) {
        word |= static_cast<uint64_t>(state & 0xFF) << (8 * byte);
        const uint32_t fresh = (state ^ (state >> 7) ^ (state >> 11) ^ (state >> 23)) & 0xFF;
        state = (state >> 8) | (fresh << 23);
      }
    }
  }

  uint64_t Next() {
    if (unread_ > 0) return recent_[4 - unread_--];
    // w_k from w_{k-1}, w_{k-2}, w_{k-3}, w_{k-4}: lags 64, 160, 192, 248.
    const uint64_t w4 = recent_[0], w3 = recent_[1], w2 = recent_[2], w1 = recent_[3];
    const uint64_t word = w1 ^ ((w3 >> 32) | (w2 << 32)) ^ w3 ^ ((w4 >> 8) | (w3 << 56));
    recent_[0] = w3;
    recent_[1] = w2;
    recent_[2] = w1;
    recent_[3] = word;
    return word;
  }

 private:
  uint64_t recent_[4];  // the last four words made, oldest first
  int unread_ = 4;      // how many of them have not been handed out yet
};

// The generator at position t of the sequence: `offset_` (0..63) is t's bit
// inside `current_`, and `following_` holds the 64 bits after it.
class Keystream {
 public:
  explicit Keystream(uint32_t state)
      : words_(state), current_(words_.Next()), following_(words_.Next()) {}

  // The 64 bits from position t on.
  uint64_t Bits() const {
    return (current_ >> offset_) | ((following_ << 1) << (63 - offset_));
  }

  void Advance(unsigned bits) {  // at most 64
    offset_ += bits;
    if (offset_ >= 64) {
      offset_ -= 64;
      current_ = following_;
      following_ = words_.Next();
    }
  }

  // One byte's worth: a step, then more while the window is zero.
  uint8_t NextByte() {
    uint8_t window = 0;
    do {
      Advance(1);
      window = static_cast<uint8_t>(Bits());
    } while (window == 0);
    return window;
  }

  uint32_t State() const { return static_cast<uint32_t>(Bits()) & kStateMask; }

 private:
  SequenceWords words_;
  uint64_t current_;
  uint64_t following_;
  unsigned offset_ = 0;
};

// True when none of the eight 8-bit windows of the 15-bit run is zero.
bool AllWindowsNonZero(uint64_t run) {
  uint64_t any = run | (run >> 1);
  any |= any >> 2;
  any |= any >> 4;  // bit i: OR of run bits i .. i+7
  return (any & 0xFF) == 0xFF;
}

// The eight windows of a 15-bit run as eight bytes, window i in byte i
// (bits 8i .. 8i+7). Multiplying places non-overlapping copies of the run so
// that byte i of some copy holds run bits i .. i+7; a mask keeps those bytes.
uint64_t SpreadWindows(uint64_t run) {
  const uint64_t lanes036 = (run * ((1ull << 0) | (1ull << 21) | (1ull << 42))) & 0x00FF0000FF0000FFull;
  const uint64_t lanes147 = (run * ((1ull << 7) | (1ull << 28) | (1ull << 49))) & 0xFF0000FF0000FF00ull;
  const uint64_t lanes25 = (run * ((1ull << 14) | (1ull << 35))) & 0x0000FF0000FF0000ull;
  return lanes036 | lanes147 | lanes25;
}

void XorEightBytes(uint8_t* bytes, uint64_t keystream) {
  if constexpr (std::endian::native == std::endian::big) keystream = __builtin_bswap64(keystream);
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  word ^= keystream;
  std::memcpy(bytes, &word, sizeof word);
}

}  // namespace

uint32_t QvCSScramble(void* buffer, std::size_t count, uint32_t key) {
  const uint32_t seed = key & kStateMask;
  if (buffer == nullptr || count == 0 || seed == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  Keystream keystream(seed);
  std::size_t i = 0;
  for (; count - i >= 8; i += 8) {
    const uint64_t run = (keystream.Bits() >> 1) & 0x7FFF;  // the next eight states' windows
    if (AllWindowsNonZero(run)) {
      XorEightBytes(bytes + i, SpreadWindows(run));
      keystream.Advance(8);
    } else {
      for (std::size_t j = i; j < i + 8; ++j) bytes[j] ^= keystream.NextByte();
    }
  }
  for (; i < count; ++i) bytes[i] ^= keystream.NextByte();
  return keystream.State();
}
