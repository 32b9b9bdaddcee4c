// XML escaping of a text.
//
// The five markup characters become "&quot;", "&amp;", "&apos;", "&lt;" and
// "&gt;". A text that is valid UTF-8 keeps every other byte as it is. In a
// text that is not, only ASCII letters and digits stay; every other byte is
// written as the numeric reference "&#N;" of its value (0 to 255), so the
// text reads as Latin-1: a space becomes "&#32;", the byte 0xE9 "&#233;".
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The most characters an escaped text may have.
inline constexpr std::size_t kEscapedXmlMax = 16369;

// The escaped text; none for an absent text or when the escaped text would
// be longer than kEscapedXmlMax. An empty text gives an empty result.
std::optional<std::string> EscapeXml(const char* text);
