/*
 * Implements the circular binary log. One process-wide state, guarded by a mutex, holds the file
 * name, a cached header and the origin fields stamped into each entry. Naming or creating the file
 * clears the cache. Each append builds a zeroed 1024-byte entry and opens the file for that call.
 * On the first append after a reset it reads and checks the header. It then writes the entry at
 * the next slot with pwrite, advances that slot and rewrites the header. A failure at any step
 * turns the append into a silent no-op.
 */
#include "app/logging/record_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/byte_order.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

namespace {

using qvcs::UniqueFd;

constexpr uint32_t kFormatMarker = 1;
// Only these first 24 bytes of slot 0 are rewritten after each append; the rest of the slot stays
// as CreateRecordLog zeroed it.
constexpr std::size_t kHeaderBytes = 24;

// The field order matches the byte offsets 0 to 20 that EncodeHeader and DecodeHeader use.
struct RecordLogHeader {
  uint32_t marker = 0;
  uint32_t value = 0;
  uint32_t reserved = 0;
  uint32_t slotCount = 0;
  uint32_t nextSlot = 0;
  uint32_t nextSequence = 0;
};

// When name is empty, logging is off. When headerLoaded is false, the next append reads the header
// from the file. originText has one byte more than its limit, for the NUL.
struct RecordLogState {
  std::mutex lock;  // the server side logs from several threads
  std::optional<std::string> name;
  RecordLogHeader header;
  bool headerLoaded = false;
  char originText[kRecordLogOriginMax + 1] = {};
  int32_t originA = 0;
  int32_t originB = 0;
};

// As a function-local static, the state is constructed on first use, and that initialization is
// thread-safe in C++11 and later.
RecordLogState& State() {
  static RecordLogState state;
  return state;
}

void EncodeHeader(const RecordLogHeader& h, uint8_t* out) {
  StoreLE32(out + 0, h.marker);
  StoreLE32(out + 4, h.value);
  StoreLE32(out + 8, h.reserved);
  StoreLE32(out + 12, h.slotCount);
  StoreLE32(out + 16, h.nextSlot);
  StoreLE32(out + 20, h.nextSequence);
}

RecordLogHeader DecodeHeader(const uint8_t* in) {
  return {LoadLE32(in),      LoadLE32(in + 4),  LoadLE32(in + 8),
          LoadLE32(in + 12), LoadLE32(in + 16), LoadLE32(in + 20)};
}

// A header this program can append behind without damaging the file. Beyond
// the marker and the first slot, the slot numbers must make sense: a foreign
// file that happens to start with 1 is not extended to a far-off offset.
bool IsUsableHeader(const RecordLogHeader& h) {
  // Slot 0 is the header, so nextSlot must lie in 1 to slotCount-1. For example, with 512 slots it
  // runs from 1 to 511.
  return h.marker == kFormatMarker && h.slotCount >= 2 && h.slotCount <= INT32_MAX &&
         h.nextSlot >= 1 && h.nextSlot < h.slotCount;
}

// A file without any write permission bit is left alone even by a user whom
// the system would let write it (root): marking it read-only freezes it.
bool IsMarkedReadOnly(int fd) {
  struct stat info {};
  // A failed fstat counts as read-only too, so the append is skipped.
  return fstat(fd, &info) != 0 || (info.st_mode & 0222) == 0;
}

bool LoadHeader(int fd, RecordLogHeader& header) {
  uint8_t slot[kRecordLogSlotSize];
  // A whole slot must be readable: a file shorter than 1024 bytes fails here.
  if (pread(fd, slot, sizeof slot, 0) != static_cast<ssize_t>(sizeof slot)) return false;
  header = DecodeHeader(slot);
  return IsUsableHeader(header);
}

}  // namespace

void SetRecordLogName(std::optional<std::string> name) {
  RecordLogState& s = State();
  std::lock_guard guard(s.lock);
  s.name = std::move(name);
  s.headerLoaded = false;
}

const std::optional<std::string>& RecordLogName() { return State().name; }

int32_t CreateRecordLog(int32_t value, int32_t slotCount) {
  RecordLogState& s = State();
  std::lock_guard guard(s.lock);
  if (!s.name) return -1;
  // Mode "wb" truncates an existing file. The new file holds only slot 0; the later slots come
  // into being as pwrite writes past its end.
  UniqueFile file = OpenFile(s.name->c_str(), "wb");
  if (!file) return -1;

  RecordLogHeader header;
  header.marker = kFormatMarker;
  header.value = static_cast<uint32_t>(value);
  // A negative count becomes a huge unsigned value. For example, -1 becomes 0xFFFFFFFF, which
  // IsUsableHeader rejects, so every later append is skipped.
  header.slotCount = static_cast<uint32_t>(slotCount);
  header.nextSlot = 1;
  header.nextSequence = 1;
  uint8_t slot[kRecordLogSlotSize] = {};
  EncodeHeader(header, slot);

  const bool written = std::fwrite(slot, 1, sizeof slot, file.get()) == sizeof slot;
  // Buffered bytes may first fail to reach the file at close, so the close result counts as well.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    std::remove(s.name->c_str());
    return -1;
  }
  s.headerLoaded = false;
  return 0;
}

void AppendRecordLog(int32_t kind, const char* text) {
  // errno is taken first, before locking or opening can change it, so the entry records the
  // caller's value.
  const int errorNumber = errno;
  RecordLogState& s = State();
  std::lock_guard guard(s.lock);
  if (text == nullptr || !s.name) return;

  uint8_t entry[kRecordLogSlotSize] = {};
  StoreLE32(entry + 4, static_cast<uint32_t>(kind));
  StoreLE32(entry + 8, static_cast<uint32_t>(errorNumber));
  std::memcpy(entry + 16, s.originText, std::strlen(s.originText));
  StoreLE32(entry + 48, static_cast<uint32_t>(s.originA));
  StoreLE32(entry + 52, static_cast<uint32_t>(s.originB));
  // The text is cut to 955 bytes, so byte 1023 stays zero and ends the message.
  std::memcpy(entry + 68, text, std::min(std::strlen(text), kRecordLogMessageMax));

  // Plain system calls: messages about allocation failures come this way.
  const UniqueFd file(open(s.name->c_str(), O_RDWR | O_CLOEXEC));
  if (!file || IsMarkedReadOnly(file.get())) return;
  if (!s.headerLoaded) {
    if (!LoadHeader(file.get(), s.header)) return;
    s.headerLoaded = true;
  }

  // The time and the sequence number are stamped only once the header is known to be good, so a
  // skipped append uses up no number.
  StoreLE32(entry + 12, static_cast<uint32_t>(std::time(nullptr)));
  StoreLE32(entry + 0, s.header.nextSequence++);

  // For example, nextSlot 3 gives offset 3072.
  const off_t offset = static_cast<off_t>(s.header.nextSlot) * kRecordLogSlotSize;
  if (pwrite(file.get(), entry, sizeof entry, offset) != static_cast<ssize_t>(sizeof entry)) {
    return;
  }
  // For example, with 512 slots, writing slot 511 sets nextSlot back to 1.
  if (++s.header.nextSlot >= s.header.slotCount) s.header.nextSlot = 1;
  uint8_t header[kHeaderBytes];
  EncodeHeader(s.header, header);
  // A failed header write is ignored; the cached copy stays ahead, so later appends in this
  // process still go to the right slots.
  [[maybe_unused]] const ssize_t written = pwrite(file.get(), header, sizeof header, 0);
}

void SetRecordLogOrigin(const char* text, int32_t valueA, int32_t valueB) {
  RecordLogState& s = State();
  std::lock_guard guard(s.lock);
  std::memset(s.originText, 0, sizeof s.originText);
  // strncpy copies at most 31 characters into a buffer that was just zeroed, so the text always
  // stays NUL-terminated.
  if (text != nullptr) std::strncpy(s.originText, text, kRecordLogOriginMax);
  s.originA = valueA;
  s.originB = valueB;
}
