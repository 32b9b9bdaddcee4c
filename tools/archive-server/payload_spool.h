// A request's payload, received from the caller in bounded pieces and kept
// until the store takes it.
//
// Each part of a payload (an uploaded file, a BLOB of an entry, a tag
// text) is received into a piece buffer of at most kPieceBytes, unscrambled
// piece by piece (the keystream runs on across pieces, as if the part had
// been unscrambled whole) and kept as a segment: in memory while the
// request's memory allowance (kHeldBytes) and the server's budget for
// bytes in flight allow, else in one unnamed temporary file in the spool's
// directory, which vanishes with the spool (and with the process). Nothing
// is allocated on a declared size: memory grows only as bytes arrive.
//
// Texts the store keeps in a row of its own (tag and full-text files) are
// always held in memory; their size is bounded by the caller
// (kMaxTextBytes) before they are received.
//
// The caller sees a part as a ByteRun (archive_store.h): its bytes when
// held in memory, else a source that reads them back from the file in
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive_store.h"
#include "platform/unique_fd.h"
#include "server/server_call.h"

namespace qvcs::archive_server {

// The largest piece received at once, and the bytes of a request held in
// memory beyond its texts.
inline constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
inline constexpr int64_t kHeldBytes = int64_t{1} << 20;
// The largest tag or full-text file taken.
inline constexpr int64_t kMaxTextBytes = int64_t{4} << 20;
// The piece buffer used when the budget has no room for a full one.
inline constexpr std::size_t kSmallPieceBytes = std::size_t{64} << 10;

// Bytes held in memory by the requests of every call at once. Takes are
// all or nothing and never wait: a spool without room spills to its file.
class PayloadBudget {
 public:
  explicit PayloadBudget(int64_t limit) : limit_(limit) {}
  bool TryTake(int64_t bytes);
  void Give(int64_t bytes);
  int64_t used() const;

 private:
  mutable std::mutex lock_;
  int64_t limit_;
  int64_t used_ = 0;
};

class PayloadSpool {
 public:
  // `directory`: where the file is made when one is needed; `budget` may
  // be none (no limit across calls).
  PayloadSpool(std::string directory, PayloadBudget* budget);
  ~PayloadSpool();
  PayloadSpool(const PayloadSpool&) = delete;
  PayloadSpool& operator=(const PayloadSpool&) = delete;

  enum class Keep { kAnywhere, kInMemory };

  // Receives the next `size` bytes of the call's payload as a new part,
  // unscrambled with `key`. Its index, or -1 when the bytes do not come or
  // cannot be kept (errno tells: ETIMEDOUT, ECANCELED, ENOMEM, a file
  // error).
  int32_t Receive(QvCSCall* call, int64_t size, uint32_t key, Keep keep = Keep::kAnywhere);

  // The part of `index` for the store; valid while the spool lives, and to
  // be read once.
  ByteRun Part(int32_t index);

  // Bytes held in memory now (pieces and parts).
  int64_t heldBytes() const { return budgeted_ + unbudgeted_; }

 private:
  struct Segment {
    int64_t size = 0;
    std::vector<uint8_t> memory;  // the bytes when held in memory
    int64_t offset = -1;          // else their place in the file
    std::unique_ptr<ByteSource> source;
  };

  bool Hold(int64_t bytes);  // from the budget, for memory
  bool EnsureFile();
  bool EnsurePiece(int64_t size);

  std::string directory_;
  PayloadBudget* budget_;
  UniqueFd file_;
  int64_t fileSize_ = 0;
  std::vector<uint8_t> piece_;
  bool pieceBudgeted_ = false;  // piece_ is counted in the budget
  int64_t budgeted_ = 0;        // taken from the budget, given back at the end
  int64_t unbudgeted_ = 0;      // the small piece when the budget had no room
  int64_t allowance_ = kHeldBytes;
  std::vector<Segment> segments_;
};

}  // namespace qvcs::archive_server
