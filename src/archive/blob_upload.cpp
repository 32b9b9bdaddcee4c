/*
 * Uploads a file to the archive server and reads back the server's answer. PutBLOBFile and
 * NewPutBLOBFile both send a name with its terminator, the connection's server key and an upload
 * key, then the file's size and its bytes scrambled under that key; PutBLOBFile also sends a BLOB
 * type before the size. Both read a lock header and a status header from the reply. PutBLOBFile
 * leaves the rest of the reply unread, and StoreNewBLOB picks it up through Reply::Remaining to
 * get the new BLOB's handle. QvCSAddDocumentForBLOB sends a tag file under a handle written in
 * decimal, and QvCSCreateBLOBContainer sends a type and a list of handles.
 */
#include "archive/blob_upload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "archive/local_files.h"
#include "platform/file.h"
#include "protocol/connection.h"
#include "protocol/request.h"
#include "protocol/scramble.h"
#include "transport/json_body.h"

namespace {

constexpr char kPutDescriptor[] = "H A5 I H H";
constexpr char kNewPutDescriptor[] = "H A5 I H";
constexpr char kContainerDescriptor[] = "H H";
constexpr char kBLOBName[] = "BLOB";

void Trace(const char* line) {
  if (debugLevel > 1) LogMessage(0, "%s", line);
}

// Appends the name with its terminator, the server key and the key.
void AppendUploadHead(qvcs::Request& request, const QvCSConnection* connection, const char* name,
                      std::size_t nameBytes, int32_t ekey) {
  // The callers check request.ok() once after all appends, so a failure in this chain is caught
  // there.
  request.Data(name, nameBytes).Int(static_cast<int32_t>(connection->serverKey)).Int(ekey);
}

// Appends the file's bytes, scrambled in place under `ekey`, behind its
// size (the bytes only when there are any).
void AppendFileBytes(qvcs::Request& request, std::vector<uint8_t>&& bytes, int32_t ekey) {
  // Key 0 sends the bytes as read, without scrambling.
  if (ekey != 0) QvCSScramble(bytes.data(), bytes.size(), static_cast<uint32_t>(ekey));
  const auto size = static_cast<int32_t>(bytes.size());
  request.Int(size);
  // An empty file sends the size 0 and no data.
  if (size > 0) request.Data(std::move(bytes));
}

// Reads the lock header and the status header of an upload's reply. 0 with
// the status header's first value in `status`; kUploadFailed (reported);
// kUploadLocked.
int32_t ReadUploadHeaders(const qvcs::Reply& reply, int32_t* status) {
  QvCSHeader lock;
  if (reply.ReadHeader(&lock) != 0) {
    ReportError("Cannot send file to QvCSClientServer 2");
    return kUploadFailed;
  }
  Trace("Got lock status in NewPutBLOBFile");
  // A locked answer ends the read before the status header, and the callers pass kUploadLocked on.
  if (lock.first == kLockedStatus) return kUploadLocked;
  QvCSHeader header;
  if (reply.ReadHeader(&header) != 0) {
    ReportError("Cannot send file to QvCSClientServer 3");
    return kUploadFailed;
  }
  *status = header.first;
  return 0;
}

}  // namespace

// The current time, cut to its low 32 bits and reinterpreted as int32_t, so uploads in different
// seconds get different keys.
int32_t UploadKeyNow() { return static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))); }

namespace {

// The whole file at `path`, or none after its report.
std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path) {
  UniqueFile file = OpenFile(path, "rb");
  if (!file) {
    ReportError("Cannot open file %s", path != nullptr ? path : "");
    return std::nullopt;
  }
  const int64_t size = OpenFileSize(file.get());
  if (size > kMaxFileBytes) {
    // A request counts a file's bytes in 32 bits: a larger file is refused
    // whole rather than sent cut.
    ReportError("File %s of %lld bytes is too large to send: at most %lld bytes fit", path,
                static_cast<long long>(size), static_cast<long long>(kMaxFileBytes));
    return std::nullopt;
  }
  // The too-large check comes first; a negative size from OpenFileSize is then reported as
  // unreadable.
  if (size < 0) {
    ReportError("Unable to read %s into memory", path);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  // An empty file is not a failure: it gives an empty vector and is sent as size 0.
  if (size == 0) return bytes;
  try {
    bytes = NewDataBlock(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    ReportError("Unable to create buffer for %s", path);
    return std::nullopt;
  }
  // fread asks for one item of the whole size, so it gives 1 only when every byte arrived.
  if (std::fread(bytes.data(), bytes.size(), 1, file.get()) != 1) {
    ReportError("Unable to read %s into memory", path);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileIntoMemory(QvCSConnection* connection,
                                                       const char* path) {
  std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
  // Whatever request the caller had begun can no longer be completed.
  if (!bytes) QvCSAbandonRequest(connection);
  return bytes;
}

int32_t PutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                    int32_t messageId, int32_t ekey, uint32_t blobType) {
  if (connection == nullptr || name == nullptr) return kUploadFailed;
  const std::size_t nameBytes = std::strlen(name) + 1;
  Trace("About to start request to PutBLOBFile");
  // The request is begun before the file is read, so a read failure abandons it inside
  // ReadFileIntoMemory.
  qvcs::Request request(connection, messageId, static_cast<int32_t>(nameBytes));
  if (!request.begun()) {
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kUploadFailed;
  }
  Trace("About to read file into buffer");
  std::optional<std::vector<uint8_t>> bytes = ReadFileIntoMemory(connection, path);
  if (!bytes) {
    if (debugLevel != 0) LogMessage(1, "Failed to read file >%s< into buffer", path);
    return kUploadFailed;
  }
  if (debugLevel > 1) LogMessage(0, "About to send data >%s<", name);
  Trace("About to send server key");
  Trace("About to send ekey");
  Trace("About to send BLOB type");
  if (debugLevel > 1) {
    LogMessage(0, "About to send fileSize %d", static_cast<int32_t>(bytes->size()));
  }
  if (!bytes->empty()) Trace("About to send file data");
  // The order on the wire is: name with terminator, server key, key, BLOB type, size, bytes.
  AppendUploadHead(request, connection, name, nameBytes, ekey);
  request.Int(static_cast<int32_t>(blobType));
  AppendFileBytes(request, std::move(*bytes), ekey);
  if (!request.ok()) {
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kUploadFailed;
  }
  Trace("About to get confirmation of put file");
  qvcs::Reply reply = request.ExchangeLoggedOn(kPutDescriptor);
  if (!reply.ok()) return kUploadFailed;
  int32_t status = 0;
  const int32_t read = ReadUploadHeaders(reply, &status);
  if (read != 0) return read;
  Trace("got confirmation of put file");
  if (status != kStatusLoggedOn) {
    ReportError("Got unexpected response from QvCSClientServer");
    return kUploadFailed;
  }
  // The caller reads the confirmation header.
  reply.KeepRest();
  return 0;
}

int32_t NewPutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                       int32_t messageId, int32_t ekey) {
  if (connection == nullptr || name == nullptr) return kUploadFailed;
  Trace("About to start request to NewPutBLOBFile");
  // Unlike PutBLOBFile, the file is read before the request is begun, and no BLOB type is sent.
  std::optional<std::vector<uint8_t>> bytes = ReadFileIntoMemory(connection, path);
  if (!bytes) return kUploadFailed;
  const std::size_t nameBytes = std::strlen(name) + 1;
  qvcs::Request request(connection, messageId, static_cast<int32_t>(nameBytes));
  if (!request.begun()) {
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kUploadFailed;
  }
  Trace("About to send serverName in NewPutBLOBFile");
  Trace("About to send serverKey in NewPutBLOBFile");
  Trace("About to send ekey in NewPutBLOBFile");
  Trace("About to send file size in NewPutBLOBFile");
  AppendUploadHead(request, connection, name, nameBytes, ekey);
  AppendFileBytes(request, std::move(*bytes), ekey);
  if (!request.ok()) {
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kUploadFailed;
  }
  // There is no KeepRest here, so nothing of the reply is left for the caller.
  const qvcs::Reply reply = request.ExchangeLoggedOn(kNewPutDescriptor);
  if (!reply.ok()) return kUploadFailed;
  int32_t status = 0;
  const int32_t read = ReadUploadHeaders(reply, &status);
  if (read != 0) return read;
  Trace("About to get status in NewPutBLOBFile");
  Trace("Got status in NewPutBLOBFile");
  if (status != kStatusLoggedOn) {
    ReportError("Got unexpected response from QvCSClientServer");
    return kUploadFailed;
  }
  return 0;
}

std::optional<uint32_t> qvcs::StoreNewBLOB(QvCSConnection* connection, const char* path,
                                           uint32_t blobType, const NewBLOBTrace& trace) {
  if (debugLevel != 0) LogMessage(0, "%s", trace.starting);
  // The BLOB is sent under the name "BLOB" with a key taken from the clock.
  if (PutBLOBFile(connection, kBLOBName, path, kAddBLOBMessage, UploadKeyNow(), blobType) < 0) {
    ReportError("Cannot add BLOB to server");
    return std::nullopt;
  }
  // PutBLOBFile left the confirmation unread; whatever follows it goes with
  // the reply.
  const qvcs::Reply reply = qvcs::Reply::Remaining(connection);
  if (debugLevel != 0) LogMessage(0, "%s", trace.confirming);
  QvCSHeader confirmation;
  // A refusal is reported the same way as a missing header, both as no confirmation.
  if (reply.ReadHeader(&confirmation) != 0 || confirmation.first == kRefusedStatus) {
    ReportError("Cannot get confirmation of add BLOB from QvCSClientServer");
    return std::nullopt;
  }
  if (confirmation.first != kStatusLoggedOn) {
    // Neither stored nor refused: its value is no handle of a stored BLOB.
    ReportError("Got unexpected response from QvCSClientServer");
    return std::nullopt;
  }
  if (debugLevel != 0) LogMessage(0, "%s", trace.confirmed);
  // The header's second value is the new BLOB's handle, read as unsigned.
  return static_cast<uint32_t>(confirmation.second);
}

uint32_t QvCSAddNewBLOB(QvCSConnection* connection, const char* path, uint32_t blobType) {
  // 0 stands for no BLOB: an empty path sends nothing, and a failed store also gives 0.
  if (path == nullptr || path[0] == '\0') return 0;
  static constexpr qvcs::NewBLOBTrace kTrace = {
      "About to add blob", "About to get confirmation of add blob", "Got confirmation of add blob"};
  return qvcs::StoreNewBLOB(connection, path, blobType, kTrace).value_or(0);
}

int32_t QvCSAddDocumentForBLOB(QvCSConnection* connection, const char* tagPath, uint32_t handle) {
  char name[16];
  // The largest handle, 4294967295, has 10 digits, so the name always fits in 16 bytes with its
  // terminator.
  std::snprintf(name, sizeof name, "%u", handle);
  if (debugLevel != 0) LogMessage(0, "About to add document");
  // The tag file goes up as a file named by the handle, with a fresh key and no BLOB type.
  if (NewPutBLOBFile(connection, name, tagPath, kAddDocumentForBLOBMessage, UploadKeyNow()) < 0) {
    ReportError("Cannot add Document for BLOB %u to server", handle);
    return -1;
  }
  if (debugLevel != 0) LogMessage(0, "Added document");
  return 0;
}

uint32_t QvCSCreateBLOBContainer(QvCSConnection* connection, const uint32_t* handles, int32_t count,
                                 uint32_t containerType) {
  qvcs::Request request(connection, kCreateContainerMessage, count);
  if (!request.begun()) {
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kContainerNotSent;
  }
  // The container type goes first, then each handle in order as a 32-bit value.
  request.Int(static_cast<int32_t>(containerType));
  // A null list with a positive count is refused after the request has been begun and the type
  // appended.
  if (count > 0 && handles == nullptr) {
    ReportError("Unable to send BLOB type to server");
    return kContainerNotSent;
  }
  // The loop stops at the first failed append.
  for (int32_t i = 0; request.ok() && i < count; ++i) {
    request.Int(static_cast<int32_t>(handles[i]));
  }
  if (!request.ok()) {
    ReportError("Unable to send BLOB type to server");
    return kContainerNotSent;
  }
  const qvcs::Reply reply = request.ExchangeLoggedOn(kContainerDescriptor);
  if (!reply.ok()) return kContainerNotSent;
  QvCSHeader answer;
  // From here failures give 0 rather than kContainerNotSent, because the request went out but no
  // handle came back.
  if (reply.ReadHeader(&answer) != 0) {
    ReportError("Cannot get confirmation of create BLOB container from QvCSClientServer");
    return 0;
  }
  if (answer.first == kRefusedStatus) {
    ReportError("Create BLOB container failed in QvCSClientServer");
    return 0;
  }
  if (answer.first != kStatusLoggedOn) {
    ReportError("Got unexpected response from QvCSClientServer");
    return 0;
  }
  return static_cast<uint32_t>(answer.second);
}
