// Base64 decoding, in place and into a buffer of its own, of any text; and
// what decodes must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transport/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> out(3 * size / 4 + 3);
  std::size_t count = 0;
  const bool decoded = Base64DecodeTo(text.data(), text.size(), out.data(), &count) == 0;
  std::string inPlace = text;  // NUL-terminated copy
  std::size_t inPlaceCount = 0;
  const bool decodedInPlace = Base64Decode(inPlace.data(), &inPlaceCount) == 0;
  if (decoded && std::memchr(text.data(), '\0', text.size()) == nullptr) {
    if (!decodedInPlace || inPlaceCount != count ||
        std::memcmp(inPlace.data(), out.data(), count) != 0) {
      std::abort();
    }
  }
  if (decoded) {
    std::vector<char> again(Base64EncodedLength(count) + 1);
    if (Base64Encode(again.data(), again.size(), out.data(), count) != 0) std::abort();
    // Padding bits may differ ("QR==" and "QQ==" both give "A"); the
    // re-encoding decodes to the same bytes.
    std::vector<uint8_t> back(count + 3);
    std::size_t backCount = 0;
    if (Base64DecodeTo(again.data(), again.size() - 1, back.data(), &backCount) != 0 ||
        backCount != count || std::memcmp(back.data(), out.data(), count) != 0) {
      std::abort();
    }
  }
  return 0;
}
