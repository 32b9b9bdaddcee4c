#include "transport/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string Encode(const std::string& bytes) {
  std::string out(Base64EncodedLength(bytes.size()) + 1, '?');
  EXPECT_EQ(Base64Encode(out.data(), out.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size()),
            0);
  EXPECT_EQ(out.back(), '\0');
  out.pop_back();
  return out;
}

// Decodes in place; none when the decoder refuses.
std::optional<std::string> Decode(std::string text) {
  std::size_t count = 99;
  if (Base64Decode(text.data(), &count) != 0) return std::nullopt;
  EXPECT_EQ(text[count], '\0');
  return text.substr(0, count);
}

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : vectors) {
    EXPECT_EQ(Encode(plain), text);
    EXPECT_EQ(Decode(text), plain);
  }
  EXPECT_EQ(Encode(std::string("\x01\0\0\0\0\0\0\0", 8)), "AQAAAAAAAAA=");
  EXPECT_EQ(Encode("\xff\xfe\xfd"), "//79");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string text = Encode(bytes);
    EXPECT_EQ(text.size(), 4 * ((length + 2) / 3));
    EXPECT_EQ(Decode(text), bytes) << length;
  }
}

TEST(Base64, EncodeRefusesWhatDoesNotFit) {
  char out[9];
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Base64Encode(out, 9, bytes, 6), 0);
  EXPECT_EQ(Base64Encode(out, 8, bytes, 6), -1);  // no room for the NUL
  EXPECT_EQ(Base64Encode(nullptr, 9, bytes, 6), -1);
  EXPECT_EQ(Base64Encode(out, 9, nullptr, 6), -1);
  EXPECT_EQ(Base64Encode(out, 1, bytes, 0), 0);
  EXPECT_STREQ(out, "");
}

TEST(Base64, DecodeRefusesBadTexts) {
  const char* bad[] = {"Zg=",
                       "Zm9vY",
                       "Zm9!",
                       "Zm9v\xC3\xA9"
                       "AA",
                       "====",
                       "Zm9v====",
                       "Zm 9"};
  for (const char* text : bad) EXPECT_FALSE(Decode(text)) << text;
}

TEST(Base64, EachEqualsSignTakesOneByteOffItsGroup) {
  // "=" counts wherever it stands, also inside the text.
  EXPECT_EQ(Decode("Zg==Zm9v"), "ffoo");
  EXPECT_EQ(Decode("Zm8="), "fo");
  EXPECT_EQ(Decode("Z==="), "");
}

TEST(Base64, DecodeToASeparateBufferWritesOnlyTheBytes) {
  std::vector<uint8_t> out(6, 0xAA);
  std::size_t count = 0;
  ASSERT_EQ(Base64DecodeTo("Zm9vYg==", 8, out.data(), &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "foob");
  EXPECT_EQ(out[4], 0xAA);
}

}  // namespace

namespace {

TEST(Base64, EncodingInPlaceGivesTheSameTextAsEncodingAside) {
  std::mt19937 random(11);
  for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 101u, 1000u, 4097u}) {
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    std::string expected(Base64EncodedLength(length) + 1, '\0');
    Base64Encode(expected.data(), expected.size(), bytes.data(), length);
    expected.pop_back();
    for (std::size_t offset : {0u, 1u, 2u, 7u, 150u}) {
      std::vector<uint8_t> buffer = bytes;
      buffer.resize(offset + Base64EncodedLength(length));
      Base64EncodeInPlace(buffer.data(), length, offset);
      EXPECT_EQ(std::string(buffer.begin() + static_cast<std::ptrdiff_t>(offset), buffer.end()),
                expected)
          << length << " at " << offset;
    }
  }
}

}  // namespace
