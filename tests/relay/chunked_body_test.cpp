// Chunked bodies: decoded across any split of their bytes, and refused at
// the first byte out of place.
#include "chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace qvcs::relay {

namespace {

struct Fed {
  ChunkedBody::Status status = ChunkedBody::Status::kMore;
  std::string data;
  std::size_t used = 0;  // bytes taken in all
  bool overLimit = false;
};

// Feeds `text` in pieces of `piece` bytes.
Fed Feed(const std::string& text, std::size_t piece, uint64_t limit = 1 << 20) {
  ChunkedBody body;
  Fed fed;
  for (std::size_t at = 0; at < text.size() && fed.status == ChunkedBody::Status::kMore;) {
    const std::size_t count = std::min(piece, text.size() - at);
    std::size_t used = 0;
    fed.status = body.Feed(text.data() + at, count, &used, &fed.data, limit);
    fed.used += used;
    at += used;
    if (used < count && fed.status == ChunkedBody::Status::kMore) break;
  }
  fed.overLimit = body.overLimit();
  return fed;
}

TEST(ChunkedBody, DecodesAcrossEverySplit) {
  const std::string text =
      "5;name=value\r\nhello\r\n1A\r\n" + std::string(26, 'x') + "\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, text.size()}) {
    const Fed fed = Feed(text, piece);
    EXPECT_EQ(fed.status, ChunkedBody::Status::kDone) << piece;
    EXPECT_EQ(fed.data, "hello" + std::string(26, 'x')) << piece;
    // What follows the body is left for the next request.
    EXPECT_EQ(fed.used, text.size() - 4) << piece;
  }
}

TEST(ChunkedBody, RefusesMalformedChunks) {
  const std::string bodies[] = {
      "5\r\nhelloX\r\n0\r\n\r\n",  // data not followed by CRLF
      "5\r\nhello\n0\r\n\r\n",     // bare LF after data
      "5\nhello\r\n0\r\n\r\n",     // bare LF after the size
      "\r\nhello\r\n0\r\n\r\n",    // no size
      "g\r\n",                     // not hexadecimal
      " 5\r\nhello\r\n0\r\n\r\n",  // space before the size
      "5 \r\nhello\r\n0\r\n\r\n",  // space after it
      "1000000000000000\r\n",      // 16 digits
      "0\r\nTrailer: x\n\r\n",     // bare LF in the trailer
      "0\r\n\rX",                  // no LF after the last CR
  };
  for (const std::string& text : bodies) {
    const Fed fed = Feed(text, 1);
    EXPECT_EQ(fed.status, ChunkedBody::Status::kBad) << text;
    EXPECT_FALSE(fed.overLimit) << text;
  }
}

TEST(ChunkedBody, ChunkThatWouldPassTheLimitIsRefusedBeforeItsData) {
  const Fed fed = Feed("4\r\nabcd\r\n10\r\n", 100, 10);
  EXPECT_EQ(fed.status, ChunkedBody::Status::kBad);
  EXPECT_TRUE(fed.overLimit);
  EXPECT_EQ(fed.data, "abcd");
}

}  // namespace

}  // namespace qvcs::relay
