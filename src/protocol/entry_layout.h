// The entries of the one-request adds: FastAddEntry and UniversalAddEntry.
//
// An entry is one data item holding 32-bit little-endian words and then the
// bytes of the files it carries, each file scrambled on its own under the
// entry key kEntryKey (protocol/wire.h), which the entry also names in its
// key word. The client builds entries and the reference archive server
// reads them; both take the key and the layout from here, so they cannot
// disagree.
//
// FastAddEntry (message 3061):
//   headerSize (20) | key | BLOBType | blobLength | tagLength | BLOB | tag
//
// UniversalAddEntry (message 3062), each part only when its condition holds:
//   formatWord                     1, or 2 with a source; +4 numbers; +8 dFlag
//   docNumber, docCount            formatWord & 4
//   S, source text, NUL, fill      formatWord & 3 == 2; S = 4 * ((L+1)/4 + 1)
//   contentFlags                   1 tag, 2 BLOBs, 8 FTS
//   key
//   BLOB count, BLOBType, sizes    contentFlags & 2
//   FTS size                       contentFlags & 8
//   tag size                       contentFlags & 1
//   BLOB bytes, FTS bytes, tag bytes, in that order
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/wire.h"

inline constexpr std::size_t kFastAddHeaderSize = 20;

// formatWord bits.
inline constexpr uint32_t kFormatNoSource = 1;
inline constexpr uint32_t kFormatSource = 2;
inline constexpr uint32_t kFormatDocNumbers = 4;
inline constexpr uint32_t kFormatDFlag = 8;

// contentFlags bits.
inline constexpr uint32_t kContentTag = 1;
inline constexpr uint32_t kContentBLOBs = 2;
inline constexpr uint32_t kContentFTS = 8;

// The most BLOB files one universal add carries.
inline constexpr int32_t kMaxUniversalBLOBs = 1000;

// Writes the 20 header bytes of a FastAddEntry at `out`.
void WriteFastAddHeader(uint8_t* out, uint32_t blobType, uint32_t blobLength, uint32_t tagLength);

// What a UniversalAddEntry holds, apart from the files' bytes.
struct UniversalAddLayout {
  std::string_view source;  // empty: no source part
  bool docNumbers = false;  // the docNumber and docCount words
  int32_t docNumber = 0;
  int32_t docCount = 0;
  bool dFlag = false;
  uint32_t blobType = 0;
  std::vector<int64_t> blobSizes;  // empty: no BLOB part
  bool hasFTS = false;
  int64_t ftsSize = 0;
  bool hasTag = false;
  int64_t tagSize = 0;
};

// S: the bytes of the source part's text, terminator and fill (1 to 4
// zero bytes), for a source of `length` characters.
int64_t SourceFieldSize(std::size_t length);

uint32_t FormatWord(const UniversalAddLayout& layout);
uint32_t ContentFlags(const UniversalAddLayout& layout);

// The bytes of the words in front of the files' bytes.
int64_t UniversalAddWordsSize(const UniversalAddLayout& layout);

// The whole entry: 12 + (4 + S with a source) + (8 with the numbers) +
// (8 + 4 per BLOB with BLOBs) + (4 with FTS) + (4 with a tag) + the files.
int64_t UniversalAddEntryLength(const UniversalAddLayout& layout);

// Writes the words (UniversalAddWordsSize bytes) at `out`. The file sizes
// must each fit 32 bits (callers refuse larger files first).
void WriteUniversalAddWords(uint8_t* out, const UniversalAddLayout& layout);
