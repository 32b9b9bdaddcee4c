#include "fields/utf8.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many continuation bytes the lead byte `c` announces; -1 when it
// starts no sequence (a continuation byte, or 0xF8 and above).
int ContinuationsAfter(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x80) return 0;
  if ((b & 0xE0) == 0xC0) return 1;
  if ((b & 0xF0) == 0xE0) return 2;
  if ((b & 0xF8) == 0xF0) return 3;
  return -1;
}

// The length of the complete sequence at `text`, or 0 when there is none.
// A terminator is no continuation byte, so nothing past it is read.
int32_t CompleteSequence(const char* text) {
  const int continuations = ContinuationsAfter(*text);
  if (continuations < 0) return 0;
  for (int i = 1; i <= continuations; ++i) {
    if (!IsContinuation(text[i])) return 0;
  }
  return continuations + 1;
}

}  // namespace

int32_t Utf8SequenceLength(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const int32_t length = CompleteSequence(text);
  return length == 0 ? 1 : length;
}

int32_t Utf8Length(const char* text) {
  if (text == nullptr) return 0;
  int32_t count = 0;
  for (const char* p = text; *p != '\0'; p += Utf8SequenceLength(p)) ++count;
  return count;
}

int32_t IsValidUtf8(const char* text) {
  if (text == nullptr) return 1;
  for (const char* p = text; *p != '\0';) {
    const int32_t length = CompleteSequence(p);
    if (length == 0) return 0;
    p += length;
  }
  return 1;
}
