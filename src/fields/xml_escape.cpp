/*
 * Escapes a text for XML in one pass. IsValidUtf8 checks the whole text once, before the loop, so
 * one bad byte anywhere turns every byte other than the markup characters into a numeric
 * reference. The length limit is checked before each byte and again at the end.
 */
#include "fields/xml_escape.h"

#include "fields/utf8.h"

namespace {

bool IsAsciiLetterOrDigit(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

std::optional<std::string> EscapeXml(const char* text) {
  if (text == nullptr) return std::nullopt;
  const bool utf8 = IsValidUtf8(text) != 0;
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    // Checked before each byte, so a long text stops early.
    if (out.size() > kEscapedXmlMax) return std::nullopt;
    const auto b = static_cast<unsigned char>(*p);
    switch (b) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (utf8 || IsAsciiLetterOrDigit(b)) {
          out += *p;
        } else {
          out += "&#" + std::to_string(b) + ';';
        }
    }
  }
  // This catches the expansion of the last byte: a size of 16369 plus "&amp;" gives 16374, which
  // is refused.
  if (out.size() > kEscapedXmlMax) return std::nullopt;
  return out;
}
