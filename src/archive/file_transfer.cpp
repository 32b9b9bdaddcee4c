/*
 * Moves whole blocks between a reply and the file system. StoreReplyFile reads `size` bytes of the
 * reply into one buffer and writes them with WriteFile. WriteBufferToFile checks its arguments and
 * uses the same writer. ReadReplyText reads bytes into a string. Failures report and discard the
 * reply, except a failed read in ReadReplyText, which returns silently and leaves the reply.
 */
#include "archive/file_transfer.h"

#include <cerrno>
#include <new>
#include <vector>

#include "app/logging/log.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "protocol/connection.h"

namespace {

// Writes the block to a created or emptied file. 0, or -1 after the report.
int32_t WriteFile(QvCSConnection* connection, const char* path, const void* bytes, int32_t size) {
  // A missing path becomes "" so the reports below still have a text to print.
  if (path == nullptr) path = "";
  UniqueFile file = OpenFile(path, "wb");
  if (!file) {
    ReportError("Cannot open '%s' to store file: WinErr %d", path, LastErrorCode());
    QvCSDiscardReply(connection);
    return -1;
  }
  // The size guard is needed because fwrite of zero bytes returns 0, which would count as a
  // failure; a size of 0 leaves an empty file.
  if (size > 0 && std::fwrite(bytes, static_cast<std::size_t>(size), 1, file.get()) != 1) {
    ReportError("Cannot write %d bytes of file to '%s': WinErr %d", size, path, LastErrorCode());
    QvCSDiscardReply(connection);
    return -1;
  }
  // release() hands the handle to fclose so it is not closed a second time; fclose can also fail
  // while flushing buffered bytes.
  if (std::fclose(file.release()) != 0) {
    ReportError("Cannot write %d bytes of file to '%s': WinErr %d", size, path, LastErrorCode());
    QvCSDiscardReply(connection);
    return -1;
  }
  return 0;
}

}  // namespace

int32_t StoreReplyFile(QvCSConnection* connection, const char* path, int32_t size,
                       bool discardAfter) {
  // Returns before any read or discard, so the rest of the reply stays for the caller.
  if (size == 0) return 0;
  if (path == nullptr) path = "";
  std::vector<uint8_t> bytes;
  try {
    // A negative size goes through the allocation-failure report, with errno set to EINVAL first.
    if (size < 0) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    if (size < 0) errno = EINVAL;
    ReportError("Cannot allocate %d byte for file '%s': WinErr %d", size, path, LastErrorCode());
    QvCSDiscardReply(connection);
    return -1;
  }
  if (QvCSReadData(connection, bytes.data(), size) != 0) {
    ReportError("Cannot read file '%s' from server", path);
    QvCSDiscardReply(connection);
    return -1;
  }
  // WriteFile has already reported and discarded on failure, so nothing more is done here.
  if (WriteFile(connection, path, bytes.data(), size) != 0) return -1;
  if (discardAfter) QvCSDiscardReply(connection);
  return size;
}

std::optional<std::string> ReadReplyText(QvCSConnection* connection, int32_t length) {
  std::string text;
  try {
    // A negative length shares the allocation-failure path.
    if (length < 0) throw std::bad_alloc();
    text.assign(static_cast<std::size_t>(length), '\0');
  } catch (const std::bad_alloc&) {
    ReportError("Cannot allocate buffer");
    QvCSDiscardReply(connection);
    return std::nullopt;
  }
  // A failed read returns none without a report and without discarding the reply.
  if (QvCSReadData(connection, text.data(), length) != 0) return std::nullopt;
  return text;
}

int32_t WriteBufferToFile(QvCSConnection* connection, const char* path, const void* buffer,
                          int32_t size) {
  if (path == nullptr) path = "";
  // A null buffer is accepted only with a size of 0, which writes an empty file.
  if (size < 0 || (size > 0 && buffer == nullptr)) {
    errno = EINVAL;
    ReportError("Cannot write %d bytes of file to '%s': WinErr %d", size, path, LastErrorCode());
    QvCSDiscardReply(connection);
    return -1;
  }
  return WriteFile(connection, path, buffer, size) == 0 ? size : -1;
}
