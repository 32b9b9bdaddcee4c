/*
 * Builds the relay's answer texts by appending fixed pieces, base64 runs and decimal values into
 * one string, which is first reserved to an upper bound.
 */
#include "answer.h"

#include <charconv>

#include "transport/base64.h"

namespace qvcs::relay {

std::string ResultAnswer(std::string_view id, const std::vector<ReplyItem>& reply) {
  static constexpr std::string_view kHead = "{ \"connectionId\" : \"";
  static constexpr std::string_view kResult = "\", \"result\" : [ ";
  static constexpr std::string_view kValue = "{\"i\" : ";
  static constexpr std::string_view kData = "{\"d\" : \"";
  static constexpr std::string_view kTail = " ] }";

  // Sized once: the base64 of a large run is most of the answer.
  std::size_t size = kHead.size() + id.size() + kResult.size() + kTail.size();
  // Per item: 2 for the ", " separator; then, for data, the opening, the encoded length and 2 for
  // the closing quote and brace, or, for a value, the opening, up to 10 digits and 1 for the
  // brace.
  for (const ReplyItem& item : reply) {
    size += 2 + (item.isData ? kData.size() + Base64EncodedLength(item.count) + 2
                             : kValue.size() + 10 + 1);
  }
  std::string answer;
  answer.reserve(size);
  answer.append(kHead).append(id).append(kResult);
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const ReplyItem& item = reply[i];
    if (i > 0) answer.append(", ");
    if (item.isData) {
      answer.append(kData);
      const std::size_t at = answer.size();
      const std::size_t length = Base64EncodedLength(item.count);
      answer.resize(at + length);
      // The string's own terminator takes the encoder's NUL.
      Base64Encode(answer.data() + at, length + 1, item.bytes.get(), item.count);
      answer.append("\"}");
    } else {
      // Ten characters match the 10 digits the size estimate allows per value; for 265, three are
      // filled and end points just past them.
      char digits[10];
      const auto end = std::to_chars(digits, digits + sizeof digits, item.value).ptr;
      answer.append(kValue).append(digits, end).append("}");
    }
  }
  answer.append(kTail);
  return answer;
}

std::string ErrorAnswer(std::string_view id, std::string_view text) {
  std::string answer = "{ \"connectionId\" : \"";
  answer.append(id).append("\", \"error\" : \"").append(text).append("\" }");
  return answer;
}

}  // namespace qvcs::relay
