/*
 * Reads a request head line by line: the request line is split on its two spaces and checked, then
 * each header line is split at its first colon, its name required to be all token characters and
 * its value trimmed and free of CR, LF and NUL. Only the length, transfer encoding, Expect and
 * Connection headers change the result; the others are checked and dropped.
 */
#include "http_head.h"

#include <strings.h>

#include <cstring>

namespace qvcs::relay {

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's own terminator, so NUL is ruled out separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only; a value past 64 bits saturates (it is over any bound).
bool ParseLength(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Once a value would pass UINT64_MAX it stays there: "18446744073709551616" gives UINT64_MAX
    // rather than wrapping.
    result = result > (UINT64_MAX - digit) / 10 ? UINT64_MAX : result * 10 + digit;
  }
  *value = result;
  return true;
}

// Whether the comma-separated list `value` names `token`.
bool ListHas(std::string_view value, std::string_view token) {
  // "keep-alive, Close" names close: white space around each item and case do not matter.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool ParseRequestLine(std::string_view line, HttpHead* out, bool* http10) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  const std::size_t second = line.find(' ', first + 1);
  // Method and target must not be empty; a third space leaves text in the version that matches
  // neither accepted form, so the line is refused.
  if (second == std::string_view::npos || second == first + 1) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  for (const char c : method) {
    if (!IsTokenChar(c)) return false;
  }
  for (const char c : target) {
    // Control characters, space, DEL and bytes of 0x80 and above are refused, whichever signedness
    // char has.
    if (c <= ' ' || c > '~') return false;
  }
  if (version == "HTTP/1.0") {
    *http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  out->method.assign(method);
  // The query is dropped: "/a?b=1" gives path "/a".
  out->path.assign(target.substr(0, target.find('?')));
  return true;
}

}  // namespace

std::size_t HeadEnd(std::string_view bytes) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  return blank == std::string_view::npos ? 0 : blank + 4;
}

bool ParseHttpHead(std::string_view head, HttpHead* out) {
  *out = HttpHead();
  std::size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return false;
  bool http10 = false;
  if (!ParseRequestLine(head.substr(0, eol), out, &http10)) return false;
  out->keepAlive = !http10;
  bool hasEncoding = false;
  for (std::size_t at = eol + 2;; at = eol + 2) {
    eol = head.find("\r\n", at);
    // A line without CRLF means the head has no blank line.
    if (eol == std::string_view::npos) return false;
    const std::string_view line = head.substr(at, eol - at);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      // Also refuses a folded line (it starts with white space) and space
      // before the colon.
      if (!IsTokenChar(c)) return false;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    for (const char c : value) {
      if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    if (EqualsNoCase(name, "Content-Length")) {
      uint64_t length = 0;
      if (!ParseLength(value, &length)) return false;
      // Repeated Content-Length headers are accepted only when they agree.
      if (out->hasLength && length != out->length) return false;
      out->hasLength = true;
      out->length = length;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      // A second Transfer-Encoding, even "chunked" again, is refused.
      if (hasEncoding || !EqualsNoCase(value, "chunked")) return false;
      hasEncoding = true;
      out->chunked = true;
    } else if (EqualsNoCase(name, "Expect")) {
      // The last Expect header decides.
      out->expectContinue = EqualsNoCase(value, "100-continue");
    } else if (EqualsNoCase(name, "Connection")) {
      if (ListHas(value, "close")) out->keepAlive = false;
      if (http10 && ListHas(value, "keep-alive")) out->keepAlive = true;
    }
  }
  // A chunked body with a length is refused, and the blank line must be the last bytes of `head`.
  return !(out->chunked && out->hasLength) && eol + 2 == head.size();
}

}  // namespace qvcs::relay
