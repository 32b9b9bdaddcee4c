/*
 * Reads a server reply into `reply` in the order the descriptor tokens of a ReplyShape give. Each
 * value and each byte run is read through a Reader, which counts it against the shape's maxBytes
 * and appends it as a ReplyItem only once it is complete. ReadReply first handles the login
 * service's leading status. It then walks the tokens with an index that conditions can move
 * forward, and stops at the last token, at a stop condition or at the first failed read.
 */
#include "reply_reader.h"

#include <new>

#include "platform/byte_order.h"
#include "protocol/status_text.h"

namespace qvcs::relay {

namespace {

using Kind = DescriptorToken::Kind;

class Reader {
 public:
  Reader(ServerLink& link, uint64_t maxBytes, std::vector<ReplyItem>* reply)
      : link_(link), left_(maxBytes), reply_(reply) {}

  Outcome Value(uint32_t* value) {
    // A reply with fewer than four bytes of budget left is kBadReply before anything is read. The
    // value is appended only after all four bytes came, so a failed read leaves `reply` holding
    // only complete items.
    if (left_ < 4) return Outcome::kBadReply;
    uint8_t bytes[4];
    if (const Outcome read = link_.ReadExact(bytes, 4); read != Outcome::kOk) return read;
    left_ -= 4;
    *value = LoadLE32(bytes);
    ReplyItem item;
    item.value = *value;
    reply_->push_back(std::move(item));
    return Outcome::kOk;
  }

  Outcome Values(int count) {
    uint32_t ignored = 0;
    for (int i = 0; i < count; ++i) {
      if (const Outcome read = Value(&ignored); read != Outcome::kOk) return read;
    }
    return Outcome::kOk;
  }

  // A negative length announces no bytes, as the clients read it.
  Outcome Bytes(int32_t length) {
    if (length <= 0) return Outcome::kOk;
    const auto count = static_cast<std::size_t>(length);
    // A run larger than the remaining budget is refused before it is allocated or read.
    if (count > left_) return Outcome::kBadReply;
    ReplyItem item;
    item.isData = true;
    item.bytes.reset(new (std::nothrow) uint8_t[count]);
    if (!item.bytes) return Outcome::kNoResources;
    if (const Outcome read = link_.ReadExact(item.bytes.get(), count); read != Outcome::kOk) {
      return read;
    }
    left_ -= count;
    item.count = count;
    reply_->push_back(std::move(item));
    return Outcome::kOk;
  }

 private:
  ServerLink& link_;
  uint64_t left_;
  std::vector<ReplyItem>* reply_;
};

}  // namespace

Outcome ReadReply(ServerLink& link, const ReplyShape& shape, std::vector<ReplyItem>* reply) {
  Reader reader(link, shape.maxBytes, reply);
  uint32_t value = 0;
  if (shape.loginService) {
    if (const Outcome read = reader.Value(&value); read != Outcome::kOk) return read;
    const auto status = static_cast<int32_t>(value);
    if (shape.authentication && status != kStatusOk && status != kStatusCommsError) {
      if (const Outcome read = reader.Value(&value); read != Outcome::kOk) return read;
    }
    // A failing status is a complete reply, not a failure: kOk, with the status (and the detail
    // value, when one was read) in `reply`.
    if (status != kStatusOk) return Outcome::kOk;
  }

  const std::vector<DescriptorToken>& tokens = *shape.tokens;
  int32_t lastLength = 0;
  // Set by A<n> and C<n>: end the reply once the token after them is read.
  bool stopAfterNext = false;
  for (std::size_t i = 0; i < tokens.size();) {
    const DescriptorToken& token = tokens[i];
    // stopNow carries the previous token's flag. With kAbortIf(1), kInteger, kInteger, reading 1
    // sets it, the first kInteger is still read, and the loop breaks before the second.
    const bool stopNow = stopAfterNext;
    stopAfterNext = false;
    std::size_t next = i + 1;
    Outcome read = Outcome::kOk;
    switch (token.kind) {
      case Kind::kHeader: read = reader.Values(2); break;
      case Kind::kInteger: read = reader.Values(1); break;
      case Kind::kLength:
        read = reader.Value(&value);
        // lastLength stays until the next kLength, so each kData after one kLength reads that many
        // bytes; before any kLength, kData reads nothing.
        lastLength = static_cast<int32_t>(value);
        break;
      case Kind::kData: read = reader.Bytes(lastLength); break;
      case Kind::kAbortIf:
        read = reader.Value(&value);
        stopAfterNext = value == token.number;
        break;
      case Kind::kContinueIf:
        read = reader.Value(&value);
        // With number 0, any other value ends the reply at once, without reading the token that
        // would follow.
        if (read == Outcome::kOk && value != token.number && token.number == 0) return Outcome::kOk;
        stopAfterNext = value != token.number;
        break;
      case Kind::kTest:
        read = reader.Value(&value);
        if (value != token.number) next = token.jump + 1;  // the tokens after O
        break;
      case Kind::kOtherwise: next = token.jump + 1; break;  // end of the taken branch
      case Kind::kEnd: break;
    }
    if (read != Outcome::kOk) return read;
    if (stopNow) break;
    i = next;
  }
  return Outcome::kOk;
}

}  // namespace qvcs::relay
