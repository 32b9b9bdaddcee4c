// A chunked request body, decoded as its bytes arrive.
//
// Read strictly: a chunk size is hexadecimal digits (at most 15, optionally
// followed by ";extension"), each size line and each chunk's data ends in
// CRLF exactly, and the last chunk (size 0) is followed by optional trailer
// lines and a blank line. Anything else ends the body as bad, so no bytes of
// one request are ever taken as part of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvcs::relay {

class ChunkedBody {
 public:
  enum class Status { kMore, kDone, kBad };

  // Takes what it can of the `count` bytes at `in`, appending chunk data to
  // `out`; `*used` tells how many were taken (after kDone, the rest belongs
  // to the next request). kBad also when `out` would pass `limit` bytes
  // (then `overLimit()` is true).
  Status Feed(const char* in, std::size_t count, std::size_t* used, std::string* out,
              uint64_t limit);

  bool overLimit() const { return overLimit_; }

 private:
  enum class State {
    kSize,
    kExtension,
    kSizeEnd,
    kData,
    kDataCr,
    kDataLf,
    kTrailerStart,
    kTrailer,
    kTrailerEnd,
    kFinalEnd,
    kDone,
    kBad
  };
  State state_ = State::kSize;
  uint64_t size_ = 0;  // of the chunk being read; during kData, what is left of it
  std::size_t digits_ = 0;
  std::size_t lineBytes_ = 0;  // of an extension or the trailer, bounded
  bool overLimit_ = false;
};

}  // namespace qvcs::relay
