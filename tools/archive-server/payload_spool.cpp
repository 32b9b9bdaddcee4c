/*
 * Implements the byte budget and the spool. Receive reads a part piece by piece and passes each
 * piece through QvCSScramble, carrying the returned state into the next. It keeps the part in the
 * segment's memory, or writes it to the spool file at fileSize_. Memory is counted either against
 * the shared PayloadBudget (budgeted_, given back by the destructor) or in unbudgeted_. The file
 * and the piece buffer are made only when a part first spills. Part returns the memory, or a
 * FileSource reading from the segment's offset.
 */
#include "payload_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "protocol/scramble.h"

namespace qvcs::archive_server {

namespace {

// Reads a part back from the spool's file, in order.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, int64_t offset) : fd_(fd), offset_(offset) {}
  bool Next(uint8_t* out, std::size_t count) override {
    while (count > 0) {
      // pread at its own offset leaves the file position alone, so several parts can be read back
      // in turn. EINTR is retried; end of file or an error fails.
      const ssize_t n = ::pread(fd_, out, count, offset_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      count -= static_cast<std::size_t>(n);
      offset_ += n;
    }
    return true;
  }

 private:
  int fd_;
  int64_t offset_;
};

bool WriteAt(int fd, const uint8_t* bytes, std::size_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, bytes, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Keys whose low 31 bits are all zero leave the bytes as they are.
constexpr uint32_t kKeyBits = 0x7FFFFFFF;

}  // namespace

bool PayloadBudget::TryTake(int64_t bytes) {
  const std::lock_guard guard(lock_);
  // Written as bytes > limit_ - used_ so the sum cannot overflow. With limit 10 and used 8, taking
  // 3 fails and taking 2 succeeds.
  if (bytes > limit_ - used_) return false;
  used_ += bytes;
  return true;
}

void PayloadBudget::Give(int64_t bytes) {
  const std::lock_guard guard(lock_);
  used_ -= bytes;
}

int64_t PayloadBudget::used() const {
  const std::lock_guard guard(lock_);
  return used_;
}

PayloadSpool::PayloadSpool(std::string directory, PayloadBudget* budget)
    : directory_(std::move(directory)), budget_(budget) {}

PayloadSpool::~PayloadSpool() {
  // Everything taken from the budget, parts and piece alike, is given back at once.
  if (budget_ != nullptr) budget_->Give(budgeted_);
}

bool PayloadSpool::Hold(int64_t bytes) {
  if (budget_ != nullptr && !budget_->TryTake(bytes)) return false;
  budgeted_ += budget_ != nullptr ? bytes : 0;
  unbudgeted_ += budget_ != nullptr ? 0 : bytes;
  return true;
}

bool PayloadSpool::EnsureFile() {
  if (file_) return true;
  // An empty directory means the current one.
  const std::string& dir = directory_.empty() ? std::string(".") : directory_;
  file_.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file_) return true;
  // File systems without unnamed files: a named one, removed at once.
  std::string name = dir + "/.qvcs-spool-XXXXXX";
  file_.Reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!file_) return false;
  ::unlink(name.c_str());
  return true;
}

bool PayloadSpool::EnsurePiece(int64_t size) {
  // The piece is never larger than the part or kPieceBytes, and a large enough buffer is reused. A
  // 10 KiB part gets a 10 KiB piece; a later 3 MiB part grows it to 1 MiB.
  const auto wanted = static_cast<std::size_t>(std::min<int64_t>(size, kPieceBytes));
  if (piece_.size() >= wanted) return true;
  // The piece buffer counts as memory held; the one it replaces no more.
  const auto old = static_cast<int64_t>(piece_.size());
  if (pieceBudgeted_) {
    budget_->Give(old);
    budgeted_ -= old;
  } else {
    unbudgeted_ -= old;
  }
  std::size_t bytes = wanted;
  pieceBudgeted_ = budget_ != nullptr && budget_->TryTake(static_cast<int64_t>(wanted));
  if (pieceBudgeted_) {
    budgeted_ += static_cast<int64_t>(bytes);
  } else {
    // Without budget room, the piece shrinks to at most kSmallPieceBytes and is counted as
    // unbudgeted. With no budget at all, the full size is unbudgeted.
    if (budget_ != nullptr) bytes = std::min(wanted, kSmallPieceBytes);
    unbudgeted_ += static_cast<int64_t>(bytes);
  }
  try {
    piece_.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

int32_t PayloadSpool::Receive(QvCSCall* call, int64_t size, uint32_t key, Keep keep) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  Segment segment;
  segment.size = size;
  bool inMemory = false;
  // A kInMemory part fails with ENOMEM rather than spill. A kAnywhere part stays in memory only
  // within allowance_ and the budget, and allowance_ shrinks so a request's such parts total at
  // most kHeldBytes.
  if (keep == Keep::kInMemory) {
    if (!Hold(size)) {
      errno = ENOMEM;
      return -1;
    }
    inMemory = true;
  } else if (size <= allowance_ && Hold(size)) {
    allowance_ -= size;
    inMemory = true;
  }
  if (!inMemory) {
    if (!EnsureFile() || !EnsurePiece(size)) return -1;
    // An offset of 0 or more marks a part as file-backed; parts kept in memory keep -1.
    segment.offset = fileSize_;
  }
  uint32_t state = key;
  // A key whose low 31 bits are all zero leaves the bytes as they are; otherwise the state carries
  // across pieces.
  const bool scrambled = (key & kKeyBits) != 0;
  for (int64_t done = 0; done < size;) {
    std::size_t count = 0;
    uint8_t* out = nullptr;
    if (inMemory) {
      // Memory grows as the bytes come, a piece at a time.
      count = static_cast<std::size_t>(std::min<int64_t>(size - done, kPieceBytes));
      try {
        segment.memory.resize(static_cast<std::size_t>(done) + count);
      } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
      }
      out = segment.memory.data() + done;
    } else {
      count = static_cast<std::size_t>(std::min<int64_t>(size - done, piece_.size()));
      out = piece_.data();
    }
    // count is at most kPieceBytes, so the cast to int32_t cannot overflow.
    if (QvCSReadData(call, out, static_cast<int32_t>(count)) != 0) return -1;
    if (scrambled) state = QvCSScramble(out, count, state);
    if (!inMemory) {
      // Each piece is written at fileSize_, so a part's bytes lie contiguously from its offset.
      if (!WriteAt(file_.get(), out, count, fileSize_)) return -1;
      fileSize_ += static_cast<int64_t>(count);
    }
    done += static_cast<int64_t>(count);
  }
  try {
    segments_.push_back(std::move(segment));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  // Indices count up from 0 in the order parts were received.
  return static_cast<int32_t>(segments_.size() - 1);
}

ByteRun PayloadSpool::Part(int32_t index) {
  // at throws on an index that was never returned by Receive.
  Segment& segment = segments_.at(static_cast<std::size_t>(index));
  if (segment.offset < 0) return ByteRun{segment.memory.data(), segment.size, nullptr};
  // Each call makes a fresh source starting at the part's beginning and replaces the one before.
  segment.source = std::make_unique<FileSource>(file_.get(), segment.offset);
  return ByteRun{nullptr, segment.size, segment.source.get()};
}

}  // namespace qvcs::archive_server
