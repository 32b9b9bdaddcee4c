// Adding documents: a BLOB (the content) with the tag file that describes
// it, by the request the server's protocol level allows.
//
//   QvCSAddDocumentByName      two requests: the BLOB upload (4000), then the
//                              tag file as the document of its handle (3006)
//   QvCSFastAddDocumentByName  one request (3061) carrying a FastAddEntry
//   QvCSUniversalAddDocument   one request (3062) carrying a
//                              UniversalAddEntry: up to 1000 BLOBs, an FTS
//                              file, a tag file, a source and numbers
//
// The one-request adds build their entry in one buffer sized once and move
// it into the request. Their reply is the logged-on header, then (status,
// value): 2 with the new BLOBHandle, or 4 with the server's error number.
// A refusal gives the error number minus 20 as long as that is negative (so
// that the exit codes 101 to 120 keep their meaning); any other error number
// gives kRefusedOutOfRange after "Server refused the document with error
// number %d".
#pragma once

#include <cstdint>

#include "protocol/wire.h"

struct QvCSConnection;

// Results of the adds besides 0, a refusal's status and -1 (a missing
// argument, or a failed send or logged-on check, reported where it failed).
inline constexpr int32_t kFastAddNoBLOBFile = -2;       // cannot be opened
inline constexpr int32_t kFastAddNoTagFile = -3;        // cannot be opened
inline constexpr int32_t kAddNoEntry = -4;              // no memory for the entry
inline constexpr int32_t kFastAddUnreadable = -5;       // a file not read whole
inline constexpr int32_t kUniversalAddUnreadable = -6;  // a file's bytes differ from its size
inline constexpr int32_t kEntryNotBegun = -6;           // the request cannot be begun
inline constexpr int32_t kEntryNotAppended = -7;        // the entry cannot be appended
inline constexpr int32_t kEntryNotConfirmed = -8;       // no result header
// The status of a refusal whose error number is not from INT32_MIN + 20 to 19.
inline constexpr int32_t kRefusedOutOfRange = -21;
inline constexpr int32_t kNothingToAdd = -26;  // empty, unsized or too large files

// The status of a refusal with `errorNumber` (see above); the reason is
// noted for the run's summary (NoteFailure).
int32_t RefusalStatus(int32_t errorNumber);

// The status of a one-request add's result header: 0 for status 2 (stored),
// RefusalStatus for status 4, and -1 for any other status after "Got
// unexpected response from QvCSClientServer": a document the server did not
// say it stored is never reported as stored.
int32_t AddResultStatus(const QvCSHeader& result);

// A BLOB handle given as text (handle mode): a whole decimal number from 1
// to 4294967295, digits only. False for anything else, which must not be
// taken for a handle (as by strtoul, "abc" would be BLOB 0).
bool ParseBLOBHandle(const char* text, uint32_t* handle);

// Adds the tag file at `tagPath` as a document. The BLOB: none when
// `blobPath` is none or empty (handle 0); with handleMode and a tag file,
// `blobPath` is the decimal handle of a stored BLOB; otherwise the file is
// uploaded first (and with handleMode, no tag file: stored alone, its
// "BLOBHandle:%u" line printed). 0, or -1 (also for a handle that
// ParseBLOBHandle refuses, after "BLOB handle %s is not a whole number from
// 1 to 4294967295", before anything is sent).
int32_t QvCSAddDocumentByName(QvCSConnection* connection, const char* tagPath, const char* blobPath,
                              uint32_t blobType);

// One request with both files. 0; -1 missing argument or failed send;
// kFastAddNoBLOBFile, kFastAddNoTagFile; kAddNoEntry; kFastAddUnreadable (also
// an empty file, or one too large); kEntryNotBegun, kEntryNotAppended,
// kEntryNotConfirmed; or a refusal's status.
int32_t QvCSFastAddDocumentByName(QvCSConnection* connection, const char* tagPath,
                                  const char* blobPath, uint32_t blobType);

// One request with `count` BLOB files, the FTS file and the tag file (each
// optional; an FTS file that does not exist is dropped silently), the
// source (sent from level 272), and docNumber/docCount (sent from level 274
// when both are non-zero). From level 264 a stored document prints
// "BLOBHandle:%u\n", or for two BLOBs or more "\nSuccessfully added BLOB
// Container:\nBLOBHandle:%u\n". 0; -1 no connection, more than 1000 BLOBs
// or a failed send; kAddNoEntry; kUniversalAddUnreadable; kEntryNotBegun,
// kEntryNotAppended, kEntryNotConfirmed; kNothingToAdd (an empty file, one
// whose size cannot be taken or that is too large, or nothing to add); or a
// refusal's status. Each failure before the send is also told to the server
// as a failed entry of the source.
int32_t QvCSUniversalAddDocument(QvCSConnection* connection, const char* tagPath,
                                 const char* const blobPaths[], int32_t count, const char* ftsPath,
                                 uint32_t blobType, const char* source, int32_t docNumber,
                                 int32_t docCount, int32_t dFlag);

// Writes "\nSuccessfully added BLOB Container:\nBLOBHandle:%u\n" with the
// container's handle on standard output, where the calling script reads it.
void PrintContainerHandle(uint32_t handle);
