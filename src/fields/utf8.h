// UTF-8 sequences of zero-terminated texts.
//
// A sequence is an ASCII byte, or a lead byte 110xxxxx, 1110xxxx or 11110xxx
// followed by one, two or three continuation bytes 10xxxxxx. Overlong forms
// and surrogate code points are not told apart from other sequences.
#pragma once

#include <cstdint>

// The length of the sequence the text starts with: 1 for ASCII, 2 to 4 for
// a complete multi-byte sequence, 1 for any other byte; 0 for an absent or
// empty text. Never looks past the text's terminator.
int32_t Utf8SequenceLength(const char* text);

// The number of sequences in the text (so the characters of valid UTF-8);
// 0 for an absent text.
int32_t Utf8Length(const char* text);

// 1 when every byte belongs to a complete sequence (an absent or empty text
// included); 0 for a stray continuation byte, a byte 0xF8 or above, or a
// sequence cut short.
int32_t IsValidUtf8(const char* text);
