/*
 * Lays out the add entries described in the header: it computes the byte counts of their word part
 * and of their files, and writes those words in header order. The size functions and
 * WriteUniversalAddWords take their decisions from the same layout fields, so the count
 * UniversalAddWordsSize gives matches exactly what WriteUniversalAddWords writes.
 */
#include "protocol/entry_layout.h"

#include <cstring>

#include "platform/byte_order.h"

namespace {

// Appends one little-endian word at `*at`.
void PutWord(uint8_t** at, uint32_t value) {
  // Moving the caller's pointer forward lets successive calls lay words end to end.
  StoreLE32(*at, value);
  *at += 4;
}

int64_t FilesSize(const UniversalAddLayout& layout) {
  int64_t total = 0;
  for (int64_t size : layout.blobSizes) total += size;
  // A size is counted only when its flag is set; ftsSize or tagSize on its own adds nothing.
  if (layout.hasFTS) total += layout.ftsSize;
  if (layout.hasTag) total += layout.tagSize;
  return total;
}

}  // namespace

void WriteFastAddHeader(uint8_t* out, uint32_t blobType, uint32_t blobLength, uint32_t tagLength) {
  PutWord(&out, static_cast<uint32_t>(kFastAddHeaderSize));
  PutWord(&out, kEntryKey);
  PutWord(&out, blobType);
  PutWord(&out, blobLength);
  PutWord(&out, tagLength);
}

int64_t SourceFieldSize(std::size_t length) {
  // For example, a length of 3 gives 4 * (4/4 + 1) = 8 (three characters, the NUL and 4 fill
  // bytes), and a length of 2 gives 4 * (3/4 + 1) = 4.
  return 4 * (static_cast<int64_t>(length + 1) / 4 + 1);
}

uint32_t FormatWord(const UniversalAddLayout& layout) {
  uint32_t word = layout.source.empty() ? kFormatNoSource : kFormatSource;
  if (layout.docNumbers) word += kFormatDocNumbers;
  if (layout.dFlag) word += kFormatDFlag;
  return word;
}

uint32_t ContentFlags(const UniversalAddLayout& layout) {
  uint32_t flags = 0;
  if (layout.hasTag) flags |= kContentTag;
  if (!layout.blobSizes.empty()) flags |= kContentBLOBs;
  if (layout.hasFTS) flags |= kContentFTS;
  return flags;
}

int64_t UniversalAddWordsSize(const UniversalAddLayout& layout) {
  // The 12 bytes are formatWord, contentFlags and key. For example, source "abc" (S = 8), two
  // BLOBs and a tag give 12 + 12 + 16 + 4 = 44.
  int64_t size = 12;
  if (!layout.source.empty()) size += 4 + SourceFieldSize(layout.source.size());
  if (layout.docNumbers) size += 8;
  if (!layout.blobSizes.empty()) size += 8 + 4 * static_cast<int64_t>(layout.blobSizes.size());
  if (layout.hasFTS) size += 4;
  if (layout.hasTag) size += 4;
  return size;
}

int64_t UniversalAddEntryLength(const UniversalAddLayout& layout) {
  return UniversalAddWordsSize(layout) + FilesSize(layout);
}

void WriteUniversalAddWords(uint8_t* out, const UniversalAddLayout& layout) {
  PutWord(&out, FormatWord(layout));
  if (layout.docNumbers) {
    PutWord(&out, static_cast<uint32_t>(layout.docNumber));
    PutWord(&out, static_cast<uint32_t>(layout.docCount));
  }
  if (!layout.source.empty()) {
    const int64_t field = SourceFieldSize(layout.source.size());
    PutWord(&out, static_cast<uint32_t>(field));
    // The field is zeroed first, so the terminator and the fill are zero once the text is copied
    // over them.
    std::memset(out, 0, static_cast<std::size_t>(field));
    std::memcpy(out, layout.source.data(), layout.source.size());
    out += field;
  }
  PutWord(&out, ContentFlags(layout));
  PutWord(&out, kEntryKey);
  if (!layout.blobSizes.empty()) {
    PutWord(&out, static_cast<uint32_t>(layout.blobSizes.size()));
    PutWord(&out, layout.blobType);
    for (int64_t size : layout.blobSizes) PutWord(&out, static_cast<uint32_t>(size));
  }
  if (layout.hasFTS) PutWord(&out, static_cast<uint32_t>(layout.ftsSize));
  if (layout.hasTag) PutWord(&out, static_cast<uint32_t>(layout.tagSize));
}
