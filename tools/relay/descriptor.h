// The response descriptor: what a server's reply consists of, in order.
//
// Tokens are separated by spaces:
//
//   H        a reply header: two 32-bit values
//   I        one 32-bit value
//   L        one 32-bit length, remembered for the next D-1
//   D-1      as many bytes as the last L gave (a negative length: none)
//   A<n>     a value read together with the next token's; the reply ends
//            after that pair when the value is n
//   C<n>     a status read together with the next token's value; the reply
//            ends after that pair unless the status is n. C0 stands alone:
//            the status is read by itself and ends the reply unless it is 0
//   T<n> … O … E
//            one value; when it is n the tokens up to O follow, otherwise
//            those between O and E; reading goes on after E either way
//
// A descriptor is checked before any byte goes to the server: unknown
// tokens, an O or E without its T, a D-1 with no L before it, or more than
// kMaxDescriptorTokens tokens make the request a bad one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvcs::relay {

inline constexpr std::size_t kMaxDescriptorTokens = 4096;

struct DescriptorToken {
  enum class Kind {
    kHeader,
    kInteger,
    kLength,
    kData,
    kAbortIf,
    kContinueIf,
    kTest,
    kOtherwise,
    kEnd
  };
  Kind kind = Kind::kInteger;
  uint32_t number = 0;   // n of A<n>, C<n>, T<n>
  std::size_t jump = 0;  // T: index of its O; O: index of its E
};

// 0 with the tokens in `out`, or -1 for a descriptor that is not valid.
int32_t ParseDescriptor(std::string_view text, std::vector<DescriptorToken>* out);

}  // namespace qvcs::relay
