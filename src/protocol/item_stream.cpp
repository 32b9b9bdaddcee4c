/*
 * Gathers items as pieces and writes them as one stream with non-blocking sendmsg. On the first
 * SendSome, LayOut encodes the integers into their own block and builds a single iovec array over
 * the integers and the caller's data. Each send trims that array, so a later call resumes exactly
 * where the previous one stopped. The array is built only once, so items added after the first
 * SendSome are never laid out.
 */
#include "protocol/item_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/byte_order.h"

namespace qvcs {

void ItemStream::AddInteger(uint32_t value) {
  pieces_.push_back({true, value, nullptr, 4});
  remaining_ += 4;
}

void ItemStream::AddBytes(const void* bytes, std::size_t count) {
  // No piece is added, so no zero-length iovec can appear.
  if (count == 0) return;
  pieces_.push_back({false, 0, static_cast<const uint8_t*>(bytes), count});
  remaining_ += count;
}

void ItemStream::LayOut() {
  std::size_t integers = 0;
  for (const Piece& piece : pieces_) integers += piece.integer ? 1 : 0;
  // Sized once, before any slot is pointed to; growing integers_ later would move it and leave the
  // iovecs pointing at the old block.
  integers_.resize(4 * integers);
  vector_.reserve(pieces_.size());
  uint8_t* slot = integers_.data();
  for (const Piece& piece : pieces_) {
    if (piece.integer) {
      StoreLE32(slot, piece.value);
      vector_.push_back({slot, 4});
      slot += 4;
    } else {
      vector_.push_back({const_cast<uint8_t*>(piece.bytes), piece.count});
    }
  }
  laidOut_ = true;
}

ItemStream::Progress ItemStream::SendSome(int fd) {
  if (!laidOut_) LayOut();
  while (next_ < vector_.size()) {
    msghdr message{};
    message.msg_iov = vector_.data() + next_;
    // At most IOV_MAX pieces go out per call; the loop sends the rest in further batches.
    message.msg_iovlen = std::min<std::size_t>(vector_.size() - next_, IOV_MAX);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kAgain : Progress::kFailed;
    }
    // Step past what went out, leaving a partly written piece trimmed.
    auto left = static_cast<std::size_t>(sent);
    remaining_ -= left;
    // Example: with pieces of 4 and 100 bytes and 10 sent, the first piece finishes (next_ becomes
    // 1) and the second is left 94 bytes long, starting 6 bytes in.
    while (left > 0) {
      iovec& piece = vector_[next_];
      const std::size_t taken = std::min(left, piece.iov_len);
      piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      left -= taken;
      if (piece.iov_len == 0) ++next_;
    }
  }
  return Progress::kDone;
}

std::vector<uint8_t> ItemStream::Prefix(std::size_t limit) const {
  std::vector<uint8_t> bytes;
  // The prefix is built from the pieces, not the trimmed iovecs, so it is the same before and
  // after sending.
  for (const Piece& piece : pieces_) {
    if (bytes.size() >= limit) break;
    uint8_t value[4];
    const uint8_t* from = piece.bytes;
    if (piece.integer) {
      StoreLE32(value, piece.value);
      from = value;
    }
    const std::size_t taken = std::min(piece.count, limit - bytes.size());
    bytes.insert(bytes.end(), from, from + taken);
  }
  return bytes;
}

}  // namespace qvcs
