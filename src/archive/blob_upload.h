// BLOB upload: a file's bytes stored on the archive server.
//
// An upload carries the connection's serverKey and a per-request key
// `ekey` (callers pass the current time); the file's bytes travel
// scrambled under it (0: in the clear; the key is sent either way). A file
// is read once into one data block, scrambled there and moved into the
// request: it is never copied, and the request body is then built in the
// block's own storage (NewDataBlock), so an upload of N bytes needs about
// 4N/3 bytes of memory in all. A file larger than kMaxFileBytes is refused before anything is
// sent. Every request given up after it was begun is abandoned, so none of
// its items goes out ahead of the next request.
//
// Replies: the logged-on header; then (lock status, -) where 5 means the
// target is locked; then (status, -) where 2 means stored; for PutBLOBFile a
// last header (confirmation status, BLOBHandle), 4 meaning failure, which
// its caller reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/wire.h"

struct QvCSConnection;

// Results of PutBLOBFile and NewPutBLOBFile besides 0.
inline constexpr int32_t kUploadFailed = -1;
inline constexpr int32_t kUploadLocked = -2;

// QvCSCreateBLOBContainer's result when its request cannot be built or sent.
inline constexpr uint32_t kContainerNotSent = 0xFFFFFFFFu;

// The whole file at `path`, read as raw bytes; an empty vector for an empty
// file. None after a report ("Cannot open file %s", "Unable to create
// buffer for %s", "Unable to read %s into memory", or a file too large to
// send); the connection's pending request is abandoned then.
std::optional<std::vector<uint8_t>> ReadFileIntoMemory(QvCSConnection* connection,
                                                       const char* path);

// Sends the file at `path` as message `messageId` under `name`, with its
// type, and checks the lock and status headers. 0 with the confirmation
// header left unread for the caller; kUploadFailed; kUploadLocked.
int32_t PutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                    int32_t messageId, int32_t ekey, uint32_t blobType);

// Sends the file at `path` as message `messageId` under `name`, without a
// type, and reads the whole reply. 0 stored, kUploadFailed, kUploadLocked.
int32_t NewPutBLOBFile(QvCSConnection* connection, const char* name, const char* path,
                       int32_t messageId, int32_t ekey);

// Stores the file at `path` as a new BLOB of `blobType`. Its BLOBHandle, or
// 0 (a path of none or empty, or a failure, reported; a confirmation whose
// status is neither 2 nor 4 is a failure: "Got unexpected response from
// QvCSClientServer").
uint32_t QvCSAddNewBLOB(QvCSConnection* connection, const char* path, uint32_t blobType);

// Stores the tag file at `tagPath` as the document of the BLOB `handle`.
// 0, or -1 ("Cannot add Document for BLOB %u to server").
int32_t QvCSAddDocumentForBLOB(QvCSConnection* connection, const char* tagPath, uint32_t handle);

// Stores a container of `count` member handles with `containerType`. The
// container's BLOBHandle; 0 when the server refuses, answers a status other
// than 2 ("Got unexpected response from QvCSClientServer"), or its answer
// cannot be read; kContainerNotSent when the request cannot be built or
// sent.
uint32_t QvCSCreateBLOBContainer(QvCSConnection* connection, const uint32_t* handles, int32_t count,
                                 uint32_t containerType);

// The per-request key of an upload: the current time in seconds since
// 1970, low 32 bits.
int32_t UploadKeyNow();

namespace qvcs {

// The progress lines of an upload of a new BLOB, written when debugLevel
// is not 0: before the upload, before and after its confirmation is read.
struct NewBLOBTrace {
  const char* starting;
  const char* confirming;
  const char* confirmed;
};

// Uploads the file at `path` as a new BLOB (PutBLOBFile, message 4000, the
// name "BLOB", the current time as key) and reads its confirmation. The new
// BLOBHandle, or none after "Cannot add BLOB to server" or "Cannot get
// confirmation of add BLOB from QvCSClientServer" (a refusal, status 4) or
// "Got unexpected response from QvCSClientServer" (any status but 2 and 4).
std::optional<uint32_t> StoreNewBLOB(QvCSConnection* connection, const char* path,
                                     uint32_t blobType, const NewBLOBTrace& trace);

}  // namespace qvcs
