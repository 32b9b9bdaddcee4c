#include "app/doc_list.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "app/logging/strings.h"
#include "archive/add_document.h"
#include "archive/blob_upload.h"
#include "archive/failed_entry.h"
#include "platform/file.h"
#include "protocol/blob_type_names.h"
#include "protocol/connection.h"
#include "protocol/wire.h"

namespace {

constexpr char kTempFilePrefix[] = "QVA";
constexpr char kFLHeaderLine[] = "\"fltemp\"\r\n";
constexpr uint32_t kFaxListContainer = kBLOBTypeContainerBit | kFaxPageType;
constexpr uint32_t kFLListContainer = kBLOBTypeContainerBit | kFLListType;

// A DL, FL or JL list: its first entry is the index file, the others pages.
bool IsListContainer(uint32_t containerType) {
  return (containerType & kBLOBTypeContainerBit) != 0 && ListPageType(containerType) != 0;
}

// Reads the next non-empty line into `line`. False at the end of the file
// or on a read error (the caller tells them apart with ferror).
bool NextListEntry(std::FILE* list, char (&line)[kListLineCapacity]) {
  for (;;) {
    if (ReadListLine(list, line, sizeof line)[0] != '\0') return true;
    if (std::feof(list) || std::ferror(list)) return false;
  }
}

void ReportHandlesCreated(const std::vector<uint32_t>& handles) {
  ReportError("The following BLOB Handles were created:");
  for (const uint32_t handle : handles) ReportError("%u", handle);
  ReportError("--");
}

// The one-request form (level 264 and above, DL, FL and JL lists): the
// files of the list in one universal add.
int32_t AddListInOneRequest(QvCSConnection* connection, UniqueFile list, const char* listFile,
                            const char* tagFile, uint32_t containerType, const char* ftsFile,
                            const char* source, int32_t docCount, int32_t dFlag) {
  std::vector<std::string> names;
  char line[kListLineCapacity];
  while (static_cast<int32_t>(names.size()) < kMaxListEntries && NextListEntry(list.get(), line)) {
    std::optional<std::string> copy = DuplicateString(line);
    bool kept = copy.has_value();
    if (kept) {
      try {
        names.push_back(std::move(*copy));
      } catch (const std::bad_alloc&) {
        kept = false;
      }
    }
    if (!kept) {
      list.reset();
      QvCSLogFailedEntry(connection, source, "Error copying BLOB file name");
      errno = ENOMEM;
      LogMessage(1, "Unable to copy blob file name");
      return kListFailed;
    }
  }
  const bool unreadable = std::ferror(list.get()) != 0;
  list.reset();
  if (unreadable) {
    // A list read only in part must not be stored as if it were whole.
    ReportError("Unable to read list file %s", listFile);
    NoteFailure("the list file %s cannot be read", listFile);
    return kListFailed;
  }
  if (names.empty()) {
    // Without a file the add would store a document without content.
    ReportError("No files were found in the list file %s", listFile);
    NoteFailure("the list file %s names no file", listFile);
    return kListFailed;
  }
  std::vector<const char*> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(name.c_str());
  const auto count = static_cast<int32_t>(paths.size());
  return QvCSUniversalAddDocument(connection, tagFile, paths.data(), count, ftsFile, containerType,
                                  source, count - 1, docCount, dFlag);
}

// The entry-by-entry form: each file uploaded as a new BLOB (the FL file
// first when there is one), then the container of their handles, then the
// tag file as the container's document.
class EntryByEntry {
 public:
  EntryByEntry(QvCSConnection* connection, uint32_t containerType)
      : connection_(connection),
        containerType_(containerType),
        pageType_(IsListContainer(containerType) ? ListPageType(containerType) : 0),
        defaultType_(containerType & ~kBLOBTypeContainerBit) {
    handles_.reserve(kMaxListEntries);
  }

  int32_t Run(UniqueFile list, const char* listFile, std::optional<qvcs::TemporaryFile> flFile,
              const char* tagFile) {
    if (flFile && !Store(flFile->name().c_str(), kFLListType)) return Fail(std::move(list));
    char line[kListLineCapacity];
    while (static_cast<int32_t>(handles_.size()) < kMaxListEntries &&
           NextListEntry(list.get(), line)) {
      if (!StoreLine(line)) return Fail(std::move(list));
    }
    if (std::ferror(list.get()) != 0) {
      ReportError("Unable to read list file %s", listFile);
      NoteFailure("the list file %s cannot be read", listFile);
      return Fail(std::move(list));
    }
    list.reset();
    flFile.reset();
    if (handles_.empty()) {
      ReportError("No files were found in the list file %s", listFile);
      NoteFailure("the list file %s names no file", listFile);
      return kListFailed;
    }
    const uint32_t container = QvCSCreateBLOBContainer(
        connection_, handles_.data(), static_cast<int32_t>(handles_.size()), containerType_);
    if (container == 0 || container == kContainerNotSent) {
      ReportError("AddDocList:Could not create the BLOB container");
      NoteFailure("the container of the list %s was not stored", listFile);
      return Fail(nullptr);
    }
    if (handleMode == 0 && QvCSAddDocumentForBLOB(connection_, tagFile, container) < 0) {
      NoteFailure("the tag file %s was not stored for container %u", tagFile, container);
      return kListFailed;
    }
    PrintContainerHandle(container);
    return 0;
  }

 private:
  // Stores the file a list line names with its type (see doc_list.h).
  bool StoreLine(char* line) {
    if (pageType_ != 0) return Store(line, handles_.empty() ? defaultType_ : pageType_);
    char* mark = std::strchr(line, '>');
    if (mark != nullptr) {
      *mark = '\0';
      // A container type names no BLOB's content: only its own bits count.
      const uint32_t type = BLOBTypeFromName(mark + 1) & ~kBLOBTypeContainerBit;
      if (type == kBLOBTypeUnknown) {
        ReportError("%s is of an unknown type", line);
        ReportError("Could not add %s to BLOB database", line);
        NoteFailure("%s of the list names the unknown type %s", line, mark + 1);
        return false;
      }
      defaultType_ = type;
    }
    return Store(line, defaultType_);
  }

  bool Store(const char* path, uint32_t type) {
    const uint32_t handle = QvCSAddNewBLOB(connection_, path, type);
    if (handle == 0) {
      ReportError("Could not add %s to BLOB database", path);
      NoteFailure("%s of the list was not stored", path);
      return false;
    }
    handles_.push_back(handle);
    return true;
  }

  // The end of a list stored in part: the list closed, then the handles.
  int32_t Fail(UniqueFile list) {
    list.reset();
    ReportHandlesCreated(handles_);
    return kListPartlyStored;
  }

  QvCSConnection* connection_;
  uint32_t containerType_;
  uint32_t pageType_;     // DL, FL, JL: the type of every entry after the first
  uint32_t defaultType_;  // the type of the next entry without '>'
  std::vector<uint32_t> handles_;
};

}  // namespace

char* ReadListLine(std::FILE* file, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return buffer;
  std::size_t length = 0;
  while (length + 1 < capacity) {
    const int c = getc(file);
    if (c == EOF || c == '\n') break;
    if (c != '\r') buffer[length++] = static_cast<char>(c);
  }
  buffer[length] = '\0';
  return buffer;
}

std::optional<qvcs::TemporaryFile> MakeTempFileName() {
  char directory[kTempPathMaxChars + 1];
  if (GetTempPathA(sizeof directory, directory) == 0) return std::nullopt;
  std::string name;
  qvcs::UniqueFd fd = GetTempFileNameA(directory, kTempFilePrefix, &name);
  if (!fd) {
    LogMessage(1, "Unable to get temporary file name");
    return std::nullopt;
  }
  return qvcs::TemporaryFile(std::move(name), std::move(fd));
}

std::optional<qvcs::TemporaryFile> ConvertFaxListToFL(const char* listFile, int32_t rotation) {
  std::optional<qvcs::TemporaryFile> flFile = MakeTempFileName();
  if (!flFile) return std::nullopt;
  UniqueFile list = OpenFile(listFile, "r");
  if (!list) return std::nullopt;
  qvcs::UniqueFd fd = flFile->TakeDescriptor();
  UniqueFile out(fdopen(fd.get(), "wb"));
  if (!out) return std::nullopt;
  fd.Release();
  bool written = std::fputs(kFLHeaderLine, out.get()) >= 0;
  // The FL file is the list's first entry: it names the pages stored
  // beside it, no more.
  char line[kListLineCapacity];
  for (int32_t pages = 0; written && pages < kMaxListEntries - 1 && NextListEntry(list.get(), line);
       ++pages) {
    written = std::fprintf(out.get(), "\"%s\", %d, \"\", 0\r\n", line, rotation) >= 0;
  }
  // A list read or written in part would store an FL file that leaves out
  // pages.
  if (std::ferror(list.get()) != 0) written = false;
  if (std::fclose(out.release()) != 0) written = false;
  if (!written) return std::nullopt;
  return flFile;
}

int32_t AddDocList(QvCSConnection* connection, const char* tagFile, const char* listFile,
                   uint32_t containerType, int32_t rotation, const char* ftsFile,
                   const char* source, int32_t docCount, int32_t dFlag) {
  std::optional<qvcs::TemporaryFile> flFile;
  if (containerType == kFaxListContainer) {
    flFile = ConvertFaxListToFL(listFile, rotation);
    if (!flFile) {
      LogMessage(0, "Unable to convert FAX file list to FL format");
      NoteFailure("the fax list %s could not be written as an FL list", listFile);
      return kListFailed;
    }
    containerType = kFLListContainer;
  }
  UniqueFile list = OpenFile(listFile, "r");
  if (!list) {
    ReportError("Unable to open list file %s", listFile);
    NoteFailure("the list file %s cannot be opened", listFile);
    return kListFailed;
  }
  if (connection->serverVersion >= kListAddLevel && IsListContainer(containerType)) {
    // The FL file is not sent in this form: the server gets the pages.
    flFile.reset();
    return AddListInOneRequest(connection, std::move(list), listFile, tagFile, containerType,
                               ftsFile, source, docCount, dFlag);
  }
  EntryByEntry entries(connection, containerType);
  return entries.Run(std::move(list), listFile, std::move(flFile), tagFile);
}
