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

// Appends the file's bytes, scrambled in place under `ekey`, behind its
// size (the bytes only when there are any). 0, or -1.
int32_t SendFileBytes(QvCSConnection* connection, std::vector<uint8_t>&& bytes, int32_t ekey) {
  if (ekey != 0) QvCSScramble(bytes.data(), bytes.size(), static_cast<uint32_t>(ekey));
  const auto size = static_cast<int32_t>(bytes.size());
  if (QvCSSendInt(connection, size) != 0) return -1;
  return size > 0 ? QvCSSendData(connection, std::move(bytes)) : 0;
}

// Reads the lock header and the status header of an upload's reply. 0 with
// the status header's first value in `status`; -1 (reported, reply
// discarded); -2 locked (reply discarded).
int32_t ReadUploadHeaders(QvCSConnection* connection, int32_t* status) {
  QvCSHeader lock;
  if (QvCSReadHeader(connection, &lock) != 0) {
    ReportError("Cannot send file to QvCSClientServer 2");
    QvCSDiscardReply(connection);
    return -1;
  }
  Trace("Got lock status in NewPutBLOBFile");
  if (lock.first == kLockedStatus) {
    QvCSDiscardReply(connection);
    return -2;
  }
  QvCSHeader header;
  if (QvCSReadHeader(connection, &header) != 0) {
    ReportError("Cannot send file to QvCSClientServer 3");
    QvCSDiscardReply(connection);
    return -1;
  }
  *status = header.first;
  return 0;
}

// Appends the name with its terminator, the server key and the key.
int32_t SendUploadHead(QvCSConnection* connection, const char* name, std::size_t nameBytes,
                       int32_t ekey) {
  if (QvCSSendData(connection, name, nameBytes) != 0) return -1;
  if (QvCSSendInt(connection, static_cast<int32_t>(connection->serverKey)) != 0) return -1;
  return QvCSSendInt(connection, ekey);
}

}  // namespace

int32_t UploadKeyNow() { return static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))); }

std::optional<std::vector<uint8_t>> ReadFileIntoMemory(QvCSConnection* connection,
                                                       const char* path) {
  UniqueFile file = OpenFile(path, "rb");
  if (!file) {
    ReportError("Cannot open file %s", path != nullptr ? path : "");
    QvCSAbandonRequest(connection);
    return std::nullopt;
  }
  const int64_t size = OpenFileSize(file.get());
  if (size < 0 || size > kMaxFileBytes) {
    // A request counts a file's bytes in 32 bits: a larger file is refused
    // whole rather than sent cut.
    if (size > kMaxFileBytes) {
      ReportError("File %s of %lld bytes is too large to send: at most %lld bytes fit", path,
                  static_cast<long long>(size), static_cast<long long>(kMaxFileBytes));
    } else {
      ReportError("Unable to read %s into memory", path);
    }
    QvCSAbandonRequest(connection);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (size == 0) return bytes;
  try {
    bytes = NewDataBlock(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    ReportError("Unable to create buffer for %s", path);
    QvCSAbandonRequest(connection);
    return std::nullopt;
  }
  if (std::fread(bytes.data(), bytes.size(), 1, file.get()) != 1) {
    ReportError("Unable to read %s into memory", path);
    QvCSAbandonRequest(connection);
    return std::nullopt;
  }
  return bytes;
}

int32_t PutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                    int32_t messageId, int32_t ekey, uint32_t blobType) {
  if (connection == nullptr || name == nullptr) return -1;
  const std::size_t nameBytes = std::strlen(name) + 1;
  Trace("About to start request to PutBLOBFile");
  if (QvCSStartRequest(connection, messageId, static_cast<int32_t>(nameBytes)) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send file message to QvCSClientServer 1");
    return -1;
  }
  Trace("About to read file into buffer");
  std::optional<std::vector<uint8_t>> bytes = ReadFileIntoMemory(connection, path);
  if (!bytes) {
    if (debugLevel != 0) LogMessage(1, "Failed to read file >%s< into buffer", path);
    QvCSAbandonRequest(connection);
    return -1;
  }
  if (debugLevel > 1) LogMessage(0, "About to send data >%s<", name);
  Trace("About to send server key");
  Trace("About to send ekey");
  Trace("About to send BLOB type");
  if (debugLevel > 1)
    LogMessage(0, "About to send fileSize %d", static_cast<int32_t>(bytes->size()));
  if (!bytes->empty()) Trace("About to send file data");
  if (SendUploadHead(connection, name, nameBytes, ekey) != 0 ||
      QvCSSendInt(connection, static_cast<int32_t>(blobType)) != 0 ||
      SendFileBytes(connection, std::move(*bytes), ekey) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send file message to QvCSClientServer 1");
    return -1;
  }
  Trace("About to get confirmation of put file");
  if (QvCSExchange(connection, kPutDescriptor) != 0 ||
      QvCSCheckLoggedOn(connection, nullptr) != 0) {
    return -1;
  }
  int32_t status = 0;
  const int32_t read = ReadUploadHeaders(connection, &status);
  if (read != 0) return read;
  Trace("got confirmation of put file");
  if (status != kStatusLoggedOn) {
    ReportError("Got unexpected response from QvCSClientServer");
    return -1;
  }
  return 0;
}

int32_t NewPutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                       int32_t messageId, int32_t ekey) {
  if (connection == nullptr || name == nullptr) return -1;
  Trace("About to start request to NewPutBLOBFile");
  std::optional<std::vector<uint8_t>> bytes = ReadFileIntoMemory(connection, path);
  if (!bytes) return -1;
  const std::size_t nameBytes = std::strlen(name) + 1;
  if (QvCSStartRequest(connection, messageId, static_cast<int32_t>(nameBytes)) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send file message to QvCSClientServer 1");
    return -1;
  }
  Trace("About to send serverName in NewPutBLOBFile");
  Trace("About to send serverKey in NewPutBLOBFile");
  Trace("About to send ekey in NewPutBLOBFile");
  Trace("About to send file size in NewPutBLOBFile");
  if (SendUploadHead(connection, name, nameBytes, ekey) != 0 ||
      SendFileBytes(connection, std::move(*bytes), ekey) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send file message to QvCSClientServer 1");
    return -1;
  }
  if (QvCSExchange(connection, kNewPutDescriptor) != 0 ||
      QvCSCheckLoggedOn(connection, nullptr) != 0) {
    return -1;
  }
  int32_t status = 0;
  const int32_t read = ReadUploadHeaders(connection, &status);
  if (read != 0) return read;
  Trace("About to get status in NewPutBLOBFile");
  Trace("Got status in NewPutBLOBFile");
  QvCSDiscardReply(connection);
  if (status != kStatusLoggedOn) {
    ReportError("Got unexpected response from QvCSClientServer");
    return -1;
  }
  return 0;
}

uint32_t QvCSAddNewBLOB(QvCSConnection* connection, const char* path, uint32_t blobType) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (debugLevel != 0) LogMessage(0, "About to add blob");
  if (PutBLOBFile(connection, kBLOBName, path, kAddBLOBMessage, UploadKeyNow(), blobType) < 0) {
    ReportError("Cannot add BLOB to server");
    return 0;
  }
  if (debugLevel != 0) LogMessage(0, "About to get confirmation of add blob");
  QvCSHeader confirmation;
  if (QvCSReadHeader(connection, &confirmation) != 0 || confirmation.first == kRefusedStatus) {
    ReportError("Cannot get confirmation of add BLOB from QvCSClientServer");
    QvCSDiscardReply(connection);
    return 0;
  }
  if (debugLevel != 0) LogMessage(0, "Got confirmation of add blob");
  QvCSDiscardReply(connection);
  return static_cast<uint32_t>(confirmation.second);
}

int32_t QvCSAddDocumentForBLOB(QvCSConnection* connection, const char* tagPath, uint32_t handle) {
  char name[16];
  std::snprintf(name, sizeof name, "%u", handle);
  if (debugLevel != 0) LogMessage(0, "About to add document");
  if (NewPutBLOBFile(connection, name, tagPath, kAddDocumentForBLOBMessage, UploadKeyNow()) < 0) {
    ReportError("Cannot add Document for BLOB %u to server", handle);
    return -1;
  }
  if (debugLevel != 0) LogMessage(0, "Added document");
  return 0;
}

uint32_t QvCSCreateBLOBContainer(QvCSConnection* connection, const uint32_t* handles, int32_t count,
                                 uint32_t containerType) {
  if (QvCSStartRequest(connection, kCreateContainerMessage, count) != 0) {
    QvCSAbandonRequest(connection);
    ReportError("Cannot send file message to QvCSClientServer 1");
    return kContainerNotSent;
  }
  bool appended = QvCSSendInt(connection, static_cast<int32_t>(containerType)) == 0 &&
                  (count <= 0 || handles != nullptr);
  for (int32_t i = 0; appended && i < count; ++i) {
    appended = QvCSSendInt(connection, static_cast<int32_t>(handles[i])) == 0;
  }
  if (!appended) {
    ReportError("Unable to send BLOB type to server");
    QvCSAbandonRequest(connection);
    return kContainerNotSent;
  }
  if (QvCSExchange(connection, kContainerDescriptor) != 0 ||
      QvCSCheckLoggedOn(connection, nullptr) != 0) {
    return kContainerNotSent;
  }
  QvCSHeader answer;
  if (QvCSReadHeader(connection, &answer) != 0) {
    ReportError("Cannot get confirmation of create BLOB container from QvCSClientServer");
    return 0;
  }
  QvCSDiscardReply(connection);
  if (answer.first == kRefusedStatus) {
    ReportError("Create BLOB container failed in QvCSClientServer");
    return 0;
  }
  return static_cast<uint32_t>(answer.second);
}
