#include "transport/answer_parser.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "app/logging/log.h"
#include "platform/numeric.h"
#include "transport/base64.h"
#include "transport/connection_id.h"

namespace {

// How much of a refused answer its failure message quotes.
constexpr std::size_t kQuotedAnswerChars = 299;

bool IsTokenSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool SameIgnoringCase(std::span<const char> a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

// A cursor over the answer text that never moves past its end. The text is
// writable: base64 values are decoded where they stand.
class AnswerParser {
 public:
  AnswerParser(RelayChannel* channel, std::string& text)
      : channel_(channel), p_(text.data()), end_(text.data() + text.size()) {}

  bool Parse() {
    if (!Expect('{')) return false;
    const auto idName = String();
    if (!idName || !SameIgnoringCase(*idName, "connectionId") || !Expect(':')) return false;
    const auto id = String();
    // Adopted at once: a later failure keeps it.
    if (!id || SetConnectionId(std::string_view(id->data(), id->size())) != 0) return false;
    if (!Expect(',')) return false;
    const auto resultName = String();
    if (!resultName) return false;
    if (!SameIgnoringCase(*resultName, "result")) {
      LogMessage(1, "inerror=%.*s", static_cast<int>(resultName->size()), resultName->data());
      // The relay's failure answer: keep its text for whoever reports why.
      std::optional<std::span<char>> text;
      if (Expect(':') && (text = String())) {
        channel_->relayError.assign(text->data(), std::min(text->size(), kRelayErrorTextMax));
      }
      return false;
    }
    if (!Expect(':') || !Expect('[')) return false;
    if (!Expect(']')) {
      do {
        if (!Item()) return false;
        if (Expect(']')) break;
        if (!Expect(',')) return false;
      } while (!Expect(']'));  // a "," just before "]" is accepted
    }
    return Expect('}');
  }

 private:
  void SkipSpace() {
    while (p_ < end_ && IsTokenSpace(*p_)) ++p_;
  }

  bool Expect(char c) {
    SkipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // The characters between a pair of double quotes, or none.
  std::optional<std::span<char>> String() {
    if (!Expect('"')) return std::nullopt;
    char* close = static_cast<char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
    if (close == nullptr) return std::nullopt;
    std::span<char> text(p_, close);
    p_ = close + 1;
    return text;
  }

  bool Item() {
    if (!Expect('{')) return false;
    const auto name = String();
    if (!name || name->size() != 1 || !Expect(':')) return false;
    switch ((*name)[0]) {
      case 'i': return IntegerValue();
      case 'd': return DataValue();
      default: return false;
    }
  }

  bool IntegerValue() {
    // The text ends in a NUL one past end_, so the conversion stops there.
    const char* after = p_;
    const uint32_t value = Strtoul32(p_, &after);
    p_ += after - p_;
    if (!Expect('}')) {
      LogMessage(0, "Error parsing integer value from JSON");
      return false;
    }
    ReplyAppendInt(channel_, value);
    return true;
  }

  bool DataValue() {
    const auto text = String();
    if (!text) return false;
    auto* bytes = reinterpret_cast<uint8_t*>(text->data());
    std::size_t count = 0;
    if (Base64DecodeTo(text->data(), text->size(), bytes, &count) != 0) return false;
    if (!Expect('}')) return false;
    ReplyAppendData(channel_, bytes, count);
    return true;
  }

  RelayChannel* channel_;
  char* p_;
  char* const end_;
};

}  // namespace

int32_t ConvertJSONResponseToBuffer(RelayChannel* channel, std::optional<std::string> answer) {
  if (channel == nullptr) return -1;
  if (!answer) {
    LogMessage(1, "ConvertJSONResponseToBuffer:NULL response passed");
    return -1;
  }
  char quoted[kQuotedAnswerChars + 1];
  const std::size_t kept = std::min(answer->size(), kQuotedAnswerChars);
  std::memcpy(quoted, answer->data(), kept);
  quoted[kept] = '\0';

  const bool parsed = AnswerParser(channel, *answer).Parse();
  answer.reset();
  if (!parsed) {
    LogMessage(1, "Failed to convert json response to buffer: %s", quoted);
    return -1;
  }
  return 0;
}
