/*
 * Parses a space-separated response descriptor into tokens, checking its structure as it goes.
 * ParseToken matches each word; ParseDescriptor links each T to its O and each O to its E through
 * a stack of open indices, so groups may nest.
 */
#include "descriptor.h"

#include <charconv>

namespace qvcs::relay {

namespace {

using Kind = DescriptorToken::Kind;

bool ParseToken(std::string_view word, DescriptorToken* token) {
  if (word == "H") {
    token->kind = Kind::kHeader;
    return true;
  }
  if (word == "I") {
    token->kind = Kind::kInteger;
    return true;
  }
  if (word == "L") {
    token->kind = Kind::kLength;
    return true;
  }
  if (word == "D-1") {
    token->kind = Kind::kData;
    return true;
  }
  if (word == "O") {
    token->kind = Kind::kOtherwise;
    return true;
  }
  if (word == "E") {
    token->kind = Kind::kEnd;
    return true;
  }
  // Any other word is A, C or T followed by unsigned decimal digits that fit 32 bits: "T12" gives
  // kTest 12, while "T", "T-1", "T1x" and "X5" fail.
  if (word.size() < 2) return false;
  switch (word.front()) {
    case 'A': token->kind = Kind::kAbortIf; break;
    case 'C': token->kind = Kind::kContinueIf; break;
    case 'T': token->kind = Kind::kTest; break;
    default: return false;
  }
  const std::string_view digits = word.substr(1);
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), token->number);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

int32_t ParseDescriptor(std::string_view text, std::vector<DescriptorToken>* out) {
  out->clear();
  // Indices of the T (and then its O) whose E has not come yet.
  std::vector<std::size_t> open;
  bool lengthSeen = false;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // Runs of spaces give empty words, which are skipped.
    if (word.empty()) continue;
    if (out->size() == kMaxDescriptorTokens) return -1;
    DescriptorToken token;
    if (!ParseToken(word, &token)) return -1;
    const std::size_t index = out->size();
    switch (token.kind) {
      case Kind::kLength: lengthSeen = true; break;
      case Kind::kData:
        // Any L earlier in the text, in whichever branch, lets a D-1 through.
        if (!lengthSeen) return -1;
        break;
      case Kind::kTest: open.push_back(index); break;
      case Kind::kOtherwise:
        // In "T5 I O L D-1 E", the O at 2 sets the T's jump to 2 and takes its place on the stack;
        // the E at 5 sets the O's jump to 5 and pops it.
        if (open.empty() || (*out)[open.back()].kind != Kind::kTest) return -1;
        (*out)[open.back()].jump = index;
        open.back() = index;
        break;
      case Kind::kEnd:
        if (open.empty() || (*out)[open.back()].kind != Kind::kOtherwise) return -1;
        (*out)[open.back()].jump = index;
        open.pop_back();
        break;
      default: break;
    }
    out->push_back(token);
  }
  return open.empty() ? 0 : -1;
}

}  // namespace qvcs::relay
