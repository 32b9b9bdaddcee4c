// The spool a request's payload is received into: pieces unscrambled as
// one run, memory bounded whatever the declared size.
#include "payload_spool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/scramble.h"
#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // Adding i / 977 shifts the byte cycle every 977 bytes, so a part read from the wrong offset
  // shows up as a mismatch.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
  return bytes;
}

// The bytes of a part, read as the store reads them.
std::string Read(const ByteRun& run) {
  std::string bytes(static_cast<std::size_t>(run.size), '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  // A null source means the bytes are held at run.data. The memcpy is skipped for an empty run,
  // whose data pointer is never used.
  if (run.source == nullptr) {
    if (!bytes.empty()) std::memcpy(out, run.data, bytes.size());
  } else {
    // In uneven steps, as the store's parts may ask.
    for (std::size_t at = 0; at < bytes.size();) {
      // The 700001-byte steps cut across piece boundaries, so Next has to join reads that span
      // pieces.
      const std::size_t step = std::min<std::size_t>(bytes.size() - at, 700001);
      EXPECT_TRUE(run.source->Next(out + at, step));
      at += step;
    }
  }
  return bytes;
}

TEST(PayloadSpool, PartsAreUnscrambledAsOneRunWhereverTheyAreKept) {
  TempDir dir;
  PayloadBudget budget(int64_t{64} << 20);
  struct Case {
    const char* what;
    std::size_t size;
    uint32_t key;
    PayloadSpool::Keep keep;
    bool inMemory;
  };
  const Case cases[] = {
      {"small, held", 1000, 1234567, PayloadSpool::Keep::kAnywhere, true},
      {"several pieces, in the file", 3 * kPieceBytes + 17, 0x7654321,
       PayloadSpool::Keep::kAnywhere, false},
      {"a text of several pieces, held", 2 * kPieceBytes + 5, 99, PayloadSpool::Keep::kInMemory,
       true},
      {"no key, in the file", kPieceBytes + 1, 0x80000000, PayloadSpool::Keep::kAnywhere, false},
      {"empty", 0, 5, PayloadSpool::Keep::kAnywhere, true},
  };
  for (const Case& c : cases) {
    const std::string plain = Pattern(c.size);
    std::string wire = plain;
    QvCSScramble(wire.data(), wire.size(), c.key);
    QvCSCall call;
    // The whole payload was scrambled as one run, so Receive must carry the scramble state across
    // pieces for the bytes to come back as plain.
    QvCSHoldReceived(&call, wire.data(), wire.size());
    PayloadSpool spool(dir.path().string(), &budget);
    const int32_t part = spool.Receive(&call, static_cast<int64_t>(c.size), c.key, c.keep);
    ASSERT_EQ(part, 0) << c.what;
    const ByteRun run = spool.Part(part);
    EXPECT_EQ(run.source == nullptr, c.inMemory) << c.what;
    EXPECT_TRUE(Read(run) == plain) << c.what;
  }
  // Each spool is destroyed at the end of its loop pass, and the budget must then be back to zero.
  EXPECT_EQ(budget.used(), 0);  // all given back
}

TEST(PayloadSpool, MemoryGrowsWithTheBytesThatCameNotWithTheDeclaredSize) {
  TempDir dir;
  PayloadBudget budget(int64_t{64} << 20);
  QvCSCall call;
  const std::string few(32, 'x');
  QvCSHoldReceived(&call, few.data(), few.size());
  PayloadSpool spool(dir.path().string(), &budget);
  // Only 32 of the declared 1 GiB arrive. The held bytes must stay within one piece, which shows
  // memory follows the arrived bytes and not the declared size.
  EXPECT_EQ(spool.Receive(&call, int64_t{1} << 30, 1), -1);  // the rest never comes
  EXPECT_LE(spool.heldBytes(), static_cast<int64_t>(kPieceBytes));
  QvCSHoldReceived(&call, few.data(), few.size());
  EXPECT_EQ(spool.Receive(&call, kMaxTextBytes, 1, PayloadSpool::Keep::kInMemory), -1);
  EXPECT_LE(spool.heldBytes(), kMaxTextBytes + static_cast<int64_t>(kPieceBytes));
}

TEST(PayloadSpool, AFullBudgetSendsPartsToTheFileAndRefusesTexts) {
  TempDir dir;
  PayloadBudget budget(1000);
  ASSERT_TRUE(budget.TryTake(1000));
  const std::string plain = Pattern(5000);
  QvCSCall call;
  QvCSHoldReceived(&call, plain.data(), plain.size());
  PayloadSpool spool(dir.path().string(), &budget);
  // With the budget already full, the 4000-byte part goes to the file instead of failing. Only
  // 4000 of the 5000 held bytes are used.
  const int32_t part = spool.Receive(&call, 4000, 0);
  ASSERT_EQ(part, 0);
  const ByteRun run = spool.Part(part);
  EXPECT_NE(run.source, nullptr);
  EXPECT_EQ(Read(run), plain.substr(0, 4000));
  // The remaining 1000 bytes would fit the text, but it must be kept in memory, so it is refused
  // and takes nothing from the budget.
  EXPECT_EQ(spool.Receive(&call, 1000, 0, PayloadSpool::Keep::kInMemory), -1);
  EXPECT_EQ(budget.used(), 1000);
}

}  // namespace

}  // namespace qvcs::archive_server
