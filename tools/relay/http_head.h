// The head of an HTTP/1.x request, read strictly.
//
// The relay sits in front of servers that trust it, so it takes a request
// only in one reading: anything two parsers could read differently is
// refused rather than guessed at. Refused (400) are a request line that is
// not METHOD SP TARGET SP HTTP/1.0 or HTTP/1.1, header lines without a
// name, with space before the colon, or folded onto the next line; a
// Content-Length that is not all digits or that differs from another
// Content-Length; a Transfer-Encoding other than "chunked", or together with
// a Content-Length. Headers the relay does not use (Range among them) are
// ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvcs::relay {

// Largest head taken, request line and headers together.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

struct HttpHead {
  std::string method;
  std::string path;  // the target without its query
  bool chunked = false;
  bool hasLength = false;
  uint64_t length = 0;  // UINT64_MAX for a length past what 64 bits hold
  bool expectContinue = false;
  bool keepAlive = true;  // HTTP/1.1 unless "close"; HTTP/1.0 only with "keep-alive"
};

// Where the head in `bytes` ends: the offset just past its blank line, or 0
// while it is not complete.
std::size_t HeadEnd(std::string_view bytes);

// Parses `head` (up to and including its blank line). true, or false for a
// head to be refused with 400.
bool ParseHttpHead(std::string_view head, HttpHead* out);

}  // namespace qvcs::relay
