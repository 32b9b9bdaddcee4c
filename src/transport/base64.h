// Base64 with the standard alphabet and "=" padding, no line breaks.
//
// Data items of a request body are written with Base64Encode straight into
// the body; answers are decoded in place, so neither direction needs a
// second buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters of the text for `count` bytes (4 per started group of 3).
constexpr std::size_t Base64EncodedLength(std::size_t count) { return 4 * ((count + 2) / 3); }

// Writes the text of `count` bytes and a terminating NUL to `out`. 0, or -1
// when `out` or `bytes` is none or the text and its NUL do not fit `space`.
int32_t Base64Encode(char* out, std::size_t space, const uint8_t* bytes, std::size_t count);

// Encodes the `count` bytes at the start of `buffer` into the characters
// at `buffer + offset`, over the bytes themselves: the buffer must hold
// offset + Base64EncodedLength(count) bytes. Writes no NUL. The request body
// uses it to be built in the storage of its largest data item.
void Base64EncodeInPlace(uint8_t* buffer, std::size_t count, std::size_t offset);

// Decodes the NUL-terminated `text` in place: the bytes land at its start,
// followed by a NUL, and `*count` tells how many (they may contain NULs).
// 0, or -1 for a length that is not a multiple of 4, a character outside the
// alphabet, or a group of four "=". Each "=" stands for a zero sextet and
// takes one byte off its group's three.
int32_t Base64Decode(char* text, std::size_t* count);

// As Base64Decode for `length` characters of `text`, writing to `out`, which
// may be `text` itself (the output never overtakes the input) or a buffer of
// at least 3 * length / 4 bytes. Writes no NUL.
int32_t Base64DecodeTo(const char* text, std::size_t length, uint8_t* out, std::size_t* count);
