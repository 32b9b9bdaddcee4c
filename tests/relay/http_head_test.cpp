// Request heads are taken in one reading only: whatever two parsers could
// read differently is refused.
#include "http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace qvcs::relay {

namespace {

// The request line, each header line ending in CRLF, then the blank line that ends the head.
std::string Head(const std::string& headers, const std::string& line = "POST /archive HTTP/1.1") {
  return line + "\r\n" + headers + "\r\n";
}

TEST(HttpHead, ReadsWhatTheRelayUses) {
  HttpHead head;
  // Both Content-Length lines are accepted, because they agree and header names match without
  // regard to case. The query string is cut from the path, and under HTTP/1.1 keep-alive is on by
  // default.
  ASSERT_TRUE(ParseHttpHead(Head("Host: x\r\nContent-Length: 12\r\ncontent-length:12\r\n"
                                 "EXPECT: 100-Continue\r\nRange: bytes=0-1\r\n",
                                 "POST /archive?x=1 HTTP/1.1"),
                            &head));
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.path, "/archive");
  EXPECT_TRUE(head.hasLength);
  EXPECT_EQ(head.length, 12u);
  EXPECT_TRUE(head.expectContinue);
  EXPECT_TRUE(head.keepAlive);
  EXPECT_FALSE(head.chunked);

  // The chunked value matches in any case. A "close" anywhere in the Connection list turns
  // keep-alive off.
  ASSERT_TRUE(ParseHttpHead(Head("Transfer-Encoding: Chunked\r\nConnection: x, close\r\n"), &head));
  EXPECT_TRUE(head.chunked);
  EXPECT_FALSE(head.keepAlive);

  // HTTP/1.0 closes by default unless the request asks for keep-alive.
  ASSERT_TRUE(ParseHttpHead(Head("", "GET /health HTTP/1.0"), &head));
  EXPECT_FALSE(head.keepAlive);
  ASSERT_TRUE(ParseHttpHead(Head("Connection: keep-alive\r\n", "GET /health HTTP/1.0"), &head));
  EXPECT_TRUE(head.keepAlive);

  // A length past 64 bits is over every bound, not a small number.
  ASSERT_TRUE(ParseHttpHead(Head("Content-Length: 99999999999999999999999\r\n"), &head));
  // The value saturates at UINT64_MAX instead of wrapping round.
  EXPECT_EQ(head.length, UINT64_MAX);
}

TEST(HttpHead, RefusesWhatCouldBeReadTwoWays) {
  // The cases are: conflicting lengths, signed or hex lengths, an empty length, a length together
  // with chunked, chunked not used alone, repeated chunked, a space before the colon, a folded
  // line, a bad or missing name, a bare LF, an unknown version, a malformed request line, no blank
  // line, and bytes after the head.
  const std::string heads[] = {
      Head("Content-Length: 12\r\nContent-Length: 13\r\n"),
      Head("Content-Length: 12, 13\r\n"),
      Head("Content-Length: +12\r\n"),
      Head("Content-Length: 0x10\r\n"),
      Head("Content-Length: \r\n"),
      Head("Content-Length: 12\r\nTransfer-Encoding: chunked\r\n"),
      Head("Transfer-Encoding: gzip, chunked\r\n"),
      Head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
      Head("Content-Length : 12\r\n"),
      Head("Host: x\r\n folded: y\r\n"),
      Head(": empty name\r\n"),
      Head("No colon\r\n"),
      Head("Bad\x01Name: x\r\n"),
      Head("Host: a\nb\r\n"),
      Head("", "POST /archive HTTP/2.0"),
      Head("", "POST  /archive HTTP/1.1"),
      Head("", "POST /archive"),
      Head("", "POST /ar chive HTTP/1.1"),
      Head("", "PO(ST /archive HTTP/1.1"),
      "POST /archive HTTP/1.1\r\nHost: x\r\n",
      Head("Host: x\r\n") + "extra",
  };
  for (const std::string& text : heads) {
    HttpHead head;
    EXPECT_FALSE(ParseHttpHead(text, &head)) << text;
  }
}

TEST(HttpHead, EndIsFoundOnlyOnceTheBlankLineCame) {
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);
  // "GET / HTTP/1.1\r\n" is 16 bytes and the blank line adds 2, so the body starts at offset 18.
  EXPECT_EQ(HeadEnd("GET / HTTP/1.1\r\n\r\nbody"), 18u);
}

}  // namespace

}  // namespace qvcs::relay
