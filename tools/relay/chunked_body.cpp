/*
 * Decodes an HTTP chunked body incrementally: Feed may be called with any split of the input and
 * resumes from the state kept in its members. Each chunk's hex size line, optional extension and
 * closing CRLF are walked byte by byte, while chunk data is copied in runs. After the zero-size
 * chunk, trailer lines are read until the empty line. Feed stops at kDone or kBad and reports in
 * *used how much input it consumed, leaving any bytes after the body untouched.
 */
#include "chunked_body.h"

#include <algorithm>

#include "http_head.h"

namespace qvcs::relay {

namespace {

// At most 15 hex digits keep the size below 2^60, so size_ * 16 cannot overflow; a 16th digit
// makes the body bad.
constexpr std::size_t kMaxSizeDigits = 15;
constexpr std::size_t kMaxExtensionBytes = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedBody::Status ChunkedBody::Feed(const char* in, std::size_t count, std::size_t* used,
                                      std::string* out, uint64_t limit) {
  std::size_t at = 0;
  while (at < count && state_ != State::kDone && state_ != State::kBad) {
    if (state_ == State::kData) {
      // Takes whichever is less: what the chunk still needs, or what is left of the input.
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(size_, count - at));
      out->append(in + at, take);
      at += take;
      size_ -= take;
      if (size_ == 0) state_ = State::kDataCr;
      continue;
    }
    const char c = in[at++];
    switch (state_) {
      case State::kSize:
        if (const int value = HexValue(c); value >= 0 && digits_ < kMaxSizeDigits) {
          // For example, "1a" builds 1, then 1 * 16 + 10 = 26.
          size_ = size_ * 16 + static_cast<uint64_t>(value);
          ++digits_;
        } else if (digits_ > 0 && c == ';') {
          state_ = State::kExtension;
          lineBytes_ = 0;
        } else if (digits_ > 0 && c == '\r') {
          state_ = State::kSizeEnd;
        } else {
          state_ = State::kBad;
        }
        break;
      case State::kExtension:
        if (c == '\r') {
          state_ = State::kSizeEnd;
        } else if (c == '\n' || ++lineBytes_ > kMaxExtensionBytes) {
          state_ = State::kBad;
        }
        break;
      case State::kSizeEnd:
        if (c != '\n') {
          state_ = State::kBad;
        } else if (size_ == 0) {
          state_ = State::kTrailerStart;
          lineBytes_ = 0;
        } else if (out->size() + size_ > limit) {
          overLimit_ = true;
          state_ = State::kBad;
        } else {
          state_ = State::kData;
        }
        digits_ = 0;
        break;
      case State::kDataCr: state_ = c == '\r' ? State::kDataLf : State::kBad; break;
      case State::kDataLf:
        state_ = c == '\n' ? State::kSize : State::kBad;
        size_ = 0;
        break;
      case State::kTrailerStart: state_ = c == '\r' ? State::kFinalEnd : State::kTrailer; break;
      case State::kTrailer:
        if (c == '\r') {
          state_ = State::kTrailerEnd;
        } else if (c == '\n') {
          state_ = State::kBad;
        }
        break;
      case State::kTrailerEnd: state_ = c == '\n' ? State::kTrailerStart : State::kBad; break;
      case State::kFinalEnd: state_ = c == '\n' ? State::kDone : State::kBad; break;
      case State::kData:
      case State::kDone:
      case State::kBad: break;
    }
    // lineBytes_ is reset only when the trailer section starts, so this caps all trailer lines
    // together at kMaxHeadBytes.
    if ((state_ == State::kTrailer || state_ == State::kTrailerEnd) &&
        ++lineBytes_ > kMaxHeadBytes) {
      state_ = State::kBad;
    }
  }
  *used = at;
  if (state_ == State::kDone) return Status::kDone;
  return state_ == State::kBad ? Status::kBad : Status::kMore;
}

}  // namespace qvcs::relay
