/*
 * Tests EscapeXml with fixed cases, a limit on escaped length, and a round trip. In the round
 * trip, random valid UTF-8 is escaped, wrapped in a one-element document and parsed back with
 * expat. The result is compared with the original, both as character data and as a double- or
 * single-quoted attribute. ParseXml gathers what the parser reports through handlers that write
 * into a Parsed passed as user data.
 */
#include "fields/xml_escape.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace {

TEST(EscapeXml, EscapesMarkupAndKeepsValidUtf8) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"a<b\"", "a&lt;b&quot;"},
      {"\"&'<>", "&quot;&amp;&apos;&lt;&gt;"},
      {"x y-\xc3\xa9\t\n", "x y-\xc3\xa9\t\n"},
      {"", ""},
      // Not UTF-8: everything but letters and digits becomes a reference.
      {"a<b\" \xe9", "a&lt;b&quot;&#32;&#233;"},
      {"caf\xe9 & co.", "caf&#233;&#32;&amp;&#32;co&#46;"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeXml(c.text), c.escaped) << c.text;
  EXPECT_EQ(EscapeXml(nullptr), std::nullopt);
}

// The limit is on the escaped length: 16365 letters plus "<" as "&lt;" make 16369 and pass, while
// one more letter makes 16370 and is refused.
TEST(EscapeXml, RefusesAnEscapedTextOfMoreThan16369Characters) {
  EXPECT_EQ(EscapeXml((std::string(16365, 'a') + "<").c_str())->size(), 16369u);
  EXPECT_EQ(EscapeXml((std::string(16366, 'a') + "<").c_str()), std::nullopt);
  EXPECT_EQ(EscapeXml(std::string(16370, 'a').c_str()), std::nullopt);
  EXPECT_EQ(EscapeXml(std::string(1 << 20, '&').c_str()), std::nullopt);
}

// The character data and the attribute "a" of a one-element document, as
// an XML parser reads them; none when it is not well-formed.
struct Parsed {
  std::string text;
  std::string attribute;
};

std::optional<Parsed> ParseXml(const std::string& document) {
  Parsed parsed;
  // The parser expects UTF-8, so anything the escaper leaves unescaped must be valid UTF-8 for the
  // document to parse.
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &parsed);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char*, const XML_Char** attributes) {
    // Attributes come as a null-terminated array of name and value pairs, hence the step of two.
    for (; attributes[0] != nullptr; attributes += 2) {
      if (std::string(attributes[0]) == "a") static_cast<Parsed*>(data)->attribute = attributes[1];
    }
  });
  // Character data may arrive in several pieces, so each call appends.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int length) {
    static_cast<Parsed*>(data)->text.append(s, static_cast<std::size_t>(length));
  });
  const bool wellFormed =
      XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!wellFormed) return std::nullopt;
  return parsed;
}

// Encodes one code point as 1 to 4 bytes chosen by range; for example, 0x20AC is below 0x10000 and
// gives 0xE2, 0x82, 0xAC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A random text of XML characters, markup characters often. Carriage
// returns are left out: XML parsers turn them into line feeds, whatever
// the escaping. `whitespace` adds tabs and line feeds.
std::string RandomXmlText(std::mt19937& random, bool whitespace) {
  auto pick = [&](char32_t low, char32_t high) {
    return std::uniform_int_distribution<char32_t>(low, high)(random);
  };
  static constexpr char kMarkup[] = "\"&'<> ";
  std::string text;
  const int length = static_cast<int>(pick(0, 40));
  for (int i = 0; i < length; ++i) {
    // Of six equally likely branches, one gives a markup character or space, one gives whitespace,
    // and four draw from XML's allowed ranges, skipping surrogates, 0xFFFE and 0xFFFF.
    switch (pick(0, 5)) {
      case 0: text += kMarkup[pick(0, 5)]; break;
      case 1: AppendUtf8(text, pick(0x21, 0x7E)); break;
      case 2: AppendUtf8(text, pick(0xA0, 0xD7FF)); break;
      case 3: AppendUtf8(text, pick(0xE000, 0xFFFD)); break;
      case 4: AppendUtf8(text, pick(0x10000, 0x10FFFF)); break;
      // Attributes get only spaces, since a parser normalizes tabs and line feeds in attribute
      // values to spaces.
      default: text += whitespace ? "\t\n"[pick(0, 1)] : ' ';
    }
  }
  return text;
}

TEST(EscapeXml, ValidUtf8ParsesBackToTheSameTextInContentAndAttributes) {
  // A fixed seed draws the same texts on each run, so a failure repeats.
  std::mt19937 random(16369);
  for (int i = 0; i < 2000; ++i) {
    const std::string content = RandomXmlText(random, true);
    const std::string attribute = RandomXmlText(random, false);
    const std::string document =
        "<r a=\"" + *EscapeXml(attribute.c_str()) + "\">" + *EscapeXml(content.c_str()) + "</r>";
    const std::optional<Parsed> parsed = ParseXml(document);
    ASSERT_TRUE(parsed) << document;
    ASSERT_EQ(parsed->text, content);
    ASSERT_EQ(parsed->attribute, attribute);

    // The same escaped text must also hold between single quotes, which the escaping of the
    // apostrophe allows.
    const std::string singleQuoted = "<r a='" + *EscapeXml(attribute.c_str()) + "'/>";
    ASSERT_EQ(ParseXml(singleQuoted).value().attribute, attribute);
  }
}

// Bytes that are not UTF-8 become numeric references to their byte value, so the parser reads them
// as Latin-1 characters and reports them in UTF-8.
TEST(EscapeXml, TextThatIsNotUtf8ParsesBackAsLatin1) {
  const std::optional<Parsed> parsed = ParseXml("<r>" +
                                                *EscapeXml("caf\xe9 <&> \xa3"
                                                           "5 'x'") +
                                                "</r>");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text,
            "caf\xc3\xa9 <&> \xc2\xa3"
            "5 'x'");
}

}  // namespace
