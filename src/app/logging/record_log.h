// RecordLog: the circular binary log file named by the ini key LOGNAME.
//
// The file is a run of 1024-byte slots. Slot 0 holds the header; slots 1 to
// N-1 hold one message each and are reused oldest first, so the file keeps
// the last N-1 messages and their sequence numbers tell the order. Numbers
// are 32-bit little-endian.
//
//   header:  0 marker (1) | 4 creation value | 8 zero | 12 slot count N
//            16 next slot (1..N-1) | 20 next sequence number | 24.. zero
//   entry:   0 sequence | 4 kind | 8 errno | 12 time (low 32 bits of the
//            seconds since 1970) | 16 origin text (31 chars + NUL)
//            48 origin A | 52 origin B | 56 zero | 68 message (955 + NUL)
//
// Logging never fails the program: a file that is missing, unreadable,
// short, not in this format, or without any write permission bit receives
// nothing and is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::size_t kRecordLogSlotSize = 1024;
inline constexpr std::size_t kRecordLogMessageMax = 955;
inline constexpr std::size_t kRecordLogOriginMax = 31;
inline constexpr int32_t kRecordLogDefaultSlots = 512;

// Names the file (none turns the log off) and forgets the header copy.
void SetRecordLogName(std::optional<std::string> name);
const std::optional<std::string>& RecordLogName();

// Writes a fresh file holding only its header. 0, or -1 when no name is set
// or the file cannot be written (a half-written file is removed).
int32_t CreateRecordLog(int32_t value, int32_t slotCount);

// Writes one entry into the next slot. The header is read on the first
// append of the process and is written back after every entry that landed.
void AppendRecordLog(int32_t kind, const char* text);

// The origin of later entries; only the server side sets it.
void SetRecordLogOrigin(const char* text, int32_t valueA, int32_t valueB);
