/*
 * Adds documents in three request shapes and turns the server's answer into one status. The
 * by-name add either stores a new BLOB through StoreNewBLOB or takes a handle given as text. It
 * then sends the tag file as that handle's document through QvCSAddDocumentForBLOB. The fast and
 * universal adds size one buffer for the whole entry, read each file straight into its place,
 * scramble those bytes under kEntryKey, and hand the buffer to SendEntry, which moves it into a
 * request and reads the result header. AddResultStatus and RefusalStatus then map that header to
 * 0, a refusal's status or -1.
 */
#include "archive/add_document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "archive/blob_upload.h"
#include "archive/failed_entry.h"
#include "archive/local_files.h"
#include "platform/file.h"
#include "platform/numeric.h"
#include "protocol/connection.h"
#include "protocol/entry_layout.h"
#include "protocol/request.h"
#include "protocol/scramble.h"
#include "transport/json_body.h"

namespace {

constexpr char kAddDescriptor[] = "H H";
constexpr char kTooLargeReason[] = "Entry too large to store";

// A null path and an empty path both count as not named, so callers treat "" like an absent file.
bool Named(const char* path) { return path != nullptr && path[0] != '\0'; }

// The end of a one-request add: sends the entry's request, reads the
// result header. 0 with the header in `result`, or the operation's status.
int32_t SendEntry(QvCSConnection* connection, int32_t messageId, std::vector<uint8_t>&& entry,
                  const char* beginFailure, const char* appendFailure, QvCSHeader* result) {
  qvcs::Request request(connection, messageId, 1);
  if (!request.begun()) {
    ReportError("%s", beginFailure);
    return kEntryNotBegun;
  }
  if (!request.Data(std::move(entry)).ok()) {
    ReportError("%s", appendFailure);
    return kEntryNotAppended;
  }
  // A failed exchange or logged-on check has already been reported inside the exchange, so only -1
  // is given here.
  const qvcs::Reply reply = request.ExchangeLoggedOn(kAddDescriptor);
  if (!reply.ok()) return -1;
  if (reply.ReadHeader(result) != 0) {
    ReportError("Cannot get confirmation of add BLOB from QvCSClientServer");
    return kEntryNotConfirmed;
  }
  return 0;
}

// Reads an open file whole into `out`. False when it delivers fewer bytes
// (an empty file included).
bool ReadWhole(std::FILE* file, uint8_t* out, int64_t size) {
  // fread asks for one item of the whole size, so it gives 1 only when every byte arrived. Size 0
  // is refused first because a zero-size item is never counted as read.
  return size > 0 && std::fread(out, static_cast<std::size_t>(size), 1, file) == 1;
}

// One file of a universal add: its path, size and place in the entry.
struct EntryFile {
  const char* path;
  int64_t size;
  const char* failedEntry;  // the reason sent when its bytes do not match
};

}  // namespace

int32_t RefusalStatus(int32_t errorNumber) {
  NoteFailure("the server refused the document with error number %d", errorNumber);
  // e - 20 for every e that gives a negative result without overflow; any
  // other number would read as success or as another failure.
  if (errorNumber < 20 && errorNumber >= INT32_MIN + 20) return errorNumber - 20;
  // Error 20 lands here because 20 - 20 would be 0 and read as stored. In range, error 4 gives
  // -16, which becomes exit code 116 (120 - 4), and error 19 gives -1, exit code 101.
  ReportError("Server refused the document with error number %d", errorNumber);
  return kRefusedOutOfRange;
}

int32_t AddResultStatus(const QvCSHeader& result) {
  // A stored document's result.second holds the new handle, which the universal add prints.
  if (result.first == kStatusLoggedOn) return 0;
  if (result.first == kRefusedStatus) return RefusalStatus(result.second);
  // Neither stored nor refused: the document must not be taken as stored.
  ReportError("Got unexpected response from QvCSClientServer");
  NoteFailure("the server answered the add with status %d, neither stored nor refused",
              result.first);
  return -1;
}

bool ParseBLOBHandle(const char* text, uint32_t* handle) {
  // The first character must be a digit, so an empty text, a sign or a leading blank is refused
  // before the loop.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // This is checked after each digit, so value is at most 4294967295 before the next multiply,
    // and 4294967295 * 10 + 9 still fits in 64 bits. "4294967296" fails on its last digit.
    if (value > UINT32_MAX) return false;
  }
  // Leading zeros pass: "007" gives 7, while "0" and "000" give 0 and are refused.
  if (value == 0) return false;
  *handle = static_cast<uint32_t>(value);
  return true;
}

int32_t QvCSAddDocumentByName(QvCSConnection* connection, const char* tagPath, const char* blobPath,
                              uint32_t blobType) {
  if (connection == nullptr || tagPath == nullptr) return -1;
  // An empty tag path is allowed only when handleMode is non-zero; the BLOB is then stored alone.
  if (tagPath[0] == '\0' && handleMode == 0) return -1;
  if (debugLevel != 0) LogMessage(0, "About to add document by name");
  uint32_t handle = 0;
  // With no BLOB path, the document is added for handle 0 and nothing is uploaded.
  if (!Named(blobPath)) {
    handle = 0;
  } else if (handleMode != 0 && tagPath[0] != '\0') {
    if (!ParseBLOBHandle(blobPath, &handle)) {
      // A document for BLOB 0, or for another BLOB than meant, must not be
      // stored.
      ReportError("BLOB handle %s is not a whole number from 1 to 4294967295", blobPath);
      return -1;
    }
  } else {
    static constexpr qvcs::NewBLOBTrace kTrace = {"About to add BLOB",
                                                  "About to get confirmation of add BLOB",
                                                  "got confirmation of add BLOB"};
    const std::optional<uint32_t> stored =
        qvcs::StoreNewBLOB(connection, blobPath, blobType, kTrace);
    if (!stored) return -1;
    handle = *stored;
    // The new handle goes to standard output and is flushed at once, so the line is written before
    // the run goes on.
    if (handleMode != 0) {
      std::printf("BLOBHandle:%u\n", handle);
      std::fflush(stdout);
    }
  }
  if (debugLevel != 0) LogMessage(0, "End of add blob");
  // Without a tag file only the BLOB is stored, or nothing at all is sent when there is no BLOB
  // path either, and the add counts as done.
  if (tagPath[0] == '\0') return 0;
  return QvCSAddDocumentForBLOB(connection, tagPath, handle);
}

int32_t QvCSFastAddDocumentByName(QvCSConnection* connection, const char* tagPath,
                                  const char* blobPath, uint32_t blobType) {
  // Both files are required, and an empty name counts as missing.
  if (connection == nullptr || !Named(tagPath) || !Named(blobPath)) return -1;
  if (debugLevel != 0) LogMessage(0, "About to fast add document by name");
  UniqueFile blob = OpenFile(blobPath, "rb");
  if (!blob) {
    ReportError("Cannot open BLOB File %s", blobPath);
    return kFastAddNoBLOBFile;
  }
  UniqueFile tag = OpenFile(tagPath, "rb");
  if (!tag) {
    ReportError("Cannot open tag File %s", tagPath);
    return kFastAddNoTagFile;
  }
  const int64_t blobSize = OpenFileSize(blob.get());
  const int64_t tagSize = OpenFileSize(tag.get());
  // The length is the header plus the BLOB bytes plus the tag bytes: a 1000-byte BLOB and a
  // 200-byte tag give kFastAddHeaderSize + 1200.
  const int64_t length = static_cast<int64_t>(kFastAddHeaderSize) + blobSize + tagSize;
  // A negative size is refused here, before any buffer is made or any offset is taken from it.
  if (blobSize < 0 || tagSize < 0) {
    ReportError("Error during reading data");
    return kFastAddUnreadable;
  }
  if (length > kMaxFileBytes) {
    ReportError("Entry of %lld bytes for %s and %s is too large to send: at most %lld bytes fit",
                static_cast<long long>(length), blobPath, tagPath,
                static_cast<long long>(kMaxFileBytes));
    return kFastAddUnreadable;
  }
  std::vector<uint8_t> entry;
  try {
    entry = NewDataBlock(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    ReportError("Unable to allocate buffer for entry");
    return kAddNoEntry;
  }
  // The BLOB's bytes start right after the header and the tag's right after the BLOB; with a
  // 1000-byte BLOB, the tag starts at kFastAddHeaderSize + 1000.
  uint8_t* blobBytes = entry.data() + kFastAddHeaderSize;
  uint8_t* tagBytes = blobBytes + blobSize;
  if (!ReadWhole(blob.get(), blobBytes, blobSize) || !ReadWhole(tag.get(), tagBytes, tagSize)) {
    ReportError("Error during reading data");
    return kFastAddUnreadable;
  }
  // Both files are closed before the send, so neither is held open through the exchange.
  blob.reset();
  tag.reset();
  // The header is written only after both reads succeed, and it carries the type and both sizes as
  // 32-bit values.
  WriteFastAddHeader(entry.data(), blobType, static_cast<uint32_t>(blobSize),
                     static_cast<uint32_t>(tagSize));
  // Only the file bytes are scrambled; the header stays as written.
  QvCSScramble(blobBytes, static_cast<std::size_t>(blobSize), kEntryKey);
  QvCSScramble(tagBytes, static_cast<std::size_t>(tagSize), kEntryKey);

  QvCSHeader result;
  const int32_t sent =
      SendEntry(connection, kFastAddMessage, std::move(entry),
                "Cannot send fast add document message to QvCSClientServer",
                "Cannot send fast add document message to QvCSClientServer", &result);
  if (sent != 0) return sent;
  return AddResultStatus(result);
}

int32_t QvCSUniversalAddDocument(QvCSConnection* connection, const char* tagPath,
                                 const char* const blobPaths[], int32_t count, const char* ftsPath,
                                 uint32_t blobType, const char* source, int32_t docNumber,
                                 int32_t docCount, int32_t dFlag) {
  if (connection == nullptr) return -1;
  // Older servers get neither field. Below kSourceLevel the source is dropped, and below
  // kDocNumbersLevel both numbers become 0, which also leaves layout.docNumbers false.
  if (connection->serverVersion < kSourceLevel || !Named(source)) source = nullptr;
  if (connection->serverVersion < kDocNumbersLevel) docNumber = docCount = 0;
  if (debugLevel != 0) LogMessage(0, "About to universal add document");
  // Every failure before the send goes through fail, which tells the server of a failed entry for
  // the source (null when the source is not sent).
  const auto fail = [&](const char* reason) { QvCSLogFailedEntry(connection, source, reason); };

  // A count of 0 or less adds no BLOB and leaves only the FTS and tag files.
  if (count > kMaxUniversalBLOBs) {
    fail("Cannot add document as has too many BLOBs to store");
    LogMessage(0, "Cannot add document as has more than %d BLOBs to store", kMaxUniversalBLOBs);
    return -1;
  }
  UniversalAddLayout layout;
  layout.source = source != nullptr ? source : "";
  layout.docNumbers = docNumber != 0 && docCount != 0;
  layout.docNumber = docNumber;
  layout.docCount = docCount;
  layout.dFlag = dFlag != 0;
  layout.blobType = blobType;
  std::vector<EntryFile> files;
  for (int32_t i = 0; i < count; ++i) {
    const char* path = blobPaths != nullptr ? blobPaths[i] : nullptr;
    const int64_t size = FileSizeOf(path);
    // A zero-byte BLOB is refused just like one whose size cannot be taken, and the first such
    // file ends the whole add.
    if (size < 1) {
      fail("0 Byte file or error getting file size of BLOB");
      LogMessage(0, "0 byte file or error getting file size of blob %s",
                 path != nullptr ? path : "");
      return kNothingToAdd;
    }
    layout.blobSizes.push_back(size);
    files.push_back({path, size, "File read into buffer doesnt match size expected"});
  }
  // An FTS file that may not exist is dropped without a report, and the entry goes on without it.
  if (Named(ftsPath) && !FileMayExist(ftsPath)) ftsPath = nullptr;
  layout.hasFTS = Named(ftsPath);
  layout.hasTag = Named(tagPath);
  if (layout.hasTag) {
    // The tag size is taken before the FTS size, yet the tag's bytes are placed after the FTS
    // bytes, following the order of files.
    layout.tagSize = FileSizeOf(tagPath);
    if (layout.tagSize < 1) {
      fail("0 Byte file or error getting file size of tag file");
      LogMessage(1, "0 byte tag file, or unable to get its size for %s", tagPath);
      return kNothingToAdd;
    }
  }
  if (layout.hasFTS) {
    layout.ftsSize = FileSizeOf(ftsPath);
    if (layout.ftsSize < 1) {
      fail("0 Byte file or error getting file size of FTS file");
      LogMessage(1, "0 byte FTS file, or unable to get its size for %s", ftsPath);
      return kNothingToAdd;
    }
    files.push_back(
        {ftsPath, layout.ftsSize, "FTS file read into buffer doesnt match size expected"});
  }
  if (layout.hasTag) {
    files.push_back(
        {tagPath, layout.tagSize, "Tag file read into buffer doesnt match size expected"});
  }
  // A layout with no content flags set is refused before any memory is taken.
  if (ContentFlags(layout) == 0) {
    fail("Nothing to add to archive for this entry");
    LogMessage(0, "Nothing to add to the archive for entry");
    return kNothingToAdd;
  }
  const int64_t length = UniversalAddEntryLength(layout);
  if (length > kMaxFileBytes) {
    // The entry, and each file in it, is counted in 32 bits on the wire.
    fail(kTooLargeReason);
    LogMessage(0, "Entry of %lld bytes is too large to store: at most %lld bytes fit",
               static_cast<long long>(length), static_cast<long long>(kMaxFileBytes));
    return kNothingToAdd;
  }
  std::vector<uint8_t> entry;
  try {
    entry = NewDataBlock(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    // bad_alloc does not set errno, so it is set here before the failure is reported.
    errno = ENOMEM;
    fail("Unable to allocate memory for entry");
    LogMessage(1, "Unable to allocate buffer of %u bytes for entry", static_cast<uint32_t>(length));
    return kAddNoEntry;
  }
  // The entry starts with the words that describe the layout. The file bytes follow in the order
  // of files: the BLOBs as given, then the FTS file, then the tag file.
  WriteUniversalAddWords(entry.data(), layout);
  uint8_t* at = entry.data() + UniversalAddWordsSize(layout);
  for (const EntryFile& file : files) {
    // A file that reads back a different number of bytes than its earlier size fails the add, so a
    // file that changed between sizing and reading is not sent.
    if (ReadFileIntoBuffer(file.path, at, file.size) != file.size) {
      fail(file.failedEntry);
      LogMessage(0, "File read into buffer doesnt match size for %s", file.path);
      return kUniversalAddUnreadable;
    }
    // Each file is scrambled in place right after it is read, and then at moves past it to the
    // next file's place.
    QvCSScramble(at, static_cast<std::size_t>(file.size), kEntryKey);
    at += file.size;
  }

  QvCSHeader result;
  const int32_t sent =
      SendEntry(connection, kUniversalAddMessage, std::move(entry),
                "Cannot send universal add document message to QvCSClientServer",
                "Cannot send universal add document data to QvCSClientServer", &result);
  if (sent != 0) return sent;
  const int32_t status = AddResultStatus(result);
  // Handles are printed only for a stored document on a server at kPrintHandleLevel or above;
  // result.second is the handle.
  if (status == 0 && connection->serverVersion >= kPrintHandleLevel) {
    // Two or more BLOBs give the container format. One BLOB, or none, gives the plain BLOBHandle
    // line.
    if (count >= 2) {
      PrintContainerHandle(static_cast<uint32_t>(result.second));
    } else {
      std::printf("BLOBHandle:%u\n", static_cast<uint32_t>(result.second));
      std::fflush(stdout);
    }
  }
  return status;
}

void PrintContainerHandle(uint32_t handle) {
  // The output is flushed at once so the handle line is written out even if the run ends soon
  // after.
  std::printf("\nSuccessfully added BLOB Container:\nBLOBHandle:%u\n", handle);
  std::fflush(stdout);
}
