// Document lists: the files named in a list file stored as the BLOBs of
// one document.
//
// A list file names one file per line. Lines end at a line feed; carriage
// returns are dropped wherever they stand; a line holds at most 1023
// characters and a longer one is split there, its rest read as the next
// line. Empty lines are skipped; only the first kMaxListEntries entries
// are stored, further lines are ignored.
//
// The list's type is the run's BLOB type with the container bit set:
//
//   DL, FL, JL  the first line names the list's index file (stored as the
//               list type), the others its pages (TIF, FAX, JPG). From
//               level 264 the whole list goes in one universal add.
//   FAX         every line is a fax page. A list file in FL format is
//               written first (ConvertFaxListToFL), stored as the first
//               BLOB, and the list becomes an FL list.
//   any other   a line "name>TYPE" stores the file as TYPE (a name or a
//               number of the local table) and makes TYPE the default of
//               the lines after it; the first default is the list's type.
//
// Entry by entry, every file is uploaded as a new BLOB, the BLOBs are
// combined into a container of the list's type, and the tag file is stored
// as the container's document (not in handle mode, -n). A stored list
// prints "\nSuccessfully added BLOB Container:\nBLOBHandle:%u\n" on
// standard output. When a file cannot be stored part-way, the handles of
// the BLOBs already stored (they stay on the server) are reported on
// standard output between "The following BLOB Handles were created:" and
// "--", one per line, so the operator knows what to clean up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/temp_file.h"

struct QvCSConnection;

// The room for one line of a list file, its terminator included.
inline constexpr std::size_t kListLineCapacity = 1024;
// The most entries (BLOBs) one list stores.
inline constexpr int32_t kMaxListEntries = 1000;

// AddDocList's results besides 0 and the universal add's own.
inline constexpr int32_t kListFailed = -1;        // nothing stored by the list itself
inline constexpr int32_t kListPartlyStored = -2;  // BLOBs stored, their handles reported

// Reads one line of `file` into `buffer` of `capacity` bytes (see above):
// up to a line feed (read and dropped) or the end of the file, carriage
// returns dropped, at most capacity - 1 characters; the rest of a longer
// line stays for the next call. Gives `buffer`, an empty text at the end of
// the file (or for an empty line).
char* ReadListLine(std::FILE* file, char* buffer, std::size_t capacity);

// A new empty file, prefix "QVA", in the user's temporary directory, mode
// 0600; removed when the result goes. None when there is no temporary
// directory (silently) or no file can be made there ("Unable to get
// temporary file name" with the error code).
std::optional<qvcs::TemporaryFile> MakeTempFileName();

// Writes the FL list of the fax list `listFile` into a temporary file: the
// line "\"fltemp\"", then one line "\"PAGE\", ROTATION, \"\", 0" for each of
// the first kMaxListEntries - 1 pages (the pages the list stores beside its
// FL file), every line ending in CR LF. None when the temporary file cannot
// be made, the list cannot be read, or the file cannot be written whole;
// the temporary file is then removed.
std::optional<qvcs::TemporaryFile> ConvertFaxListToFL(const char* listFile, int32_t rotation);

// Stores the list `listFile` as one document (see above). `containerType`
// is the list's type with the container bit set; `ftsFile`, `source`,
// `docCount` and `dFlag` go with the universal add (which sends the
// count of files less one as the document number). Reads handleMode.
// 0; kListFailed ("Unable to convert FAX file list to FL format", "Unable
// to open list file %s", "No files were found in the list file %s", a file
// name that cannot be copied, "Unable to read list file %s" in the
// one-request form, or "Cannot add Document for BLOB %u to server");
// kListPartlyStored ("Could not add %s to BLOB database", after "%s is of
// an unknown type" for an unknown '>' type; "Unable to read list file %s";
// or "AddDocList:Could not create the BLOB container"; each followed by the
// handles created); or the result of the universal add. The temporary FL
// file is removed on every path.
int32_t AddDocList(QvCSConnection* connection, const char* tagFile, const char* listFile,
                   uint32_t containerType, int32_t rotation, const char* ftsFile,
                   const char* source, int32_t docCount, int32_t dFlag);
