/*
 * Sends a text to the server for lookup and prints the server's report. QvCSServerValidate copies
 * the caller's string into a buffer. QvCSValidateTagFile reads a file into a buffer one byte
 * longer than the file. Both hand their buffer to ValidateText, which trims it at the first zero,
 * scrambles it under kLookupKey and moves it into the request. On a logged-on status, ValidateText
 * reads status.second bytes through ReadReplyBuffer, runs QvCSScramble with the same key over them
 * and prints them.
 */
#include "archive/tag_validation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "archive/local_files.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "protocol/connection.h"
#include "protocol/request.h"
#include "protocol/scramble.h"

namespace {

constexpr char kLookupDescriptor[] = "H C2 L D-1";

// Writes the report to the text log (when one is named) and to standard
// output, unchanged.
void PrintReport(const std::vector<uint8_t>& report) {
  // The log is reopened in append mode for each report and closed when `log` leaves scope.
  if (logFileName) {
    UniqueFile log = OpenFile(logFileName->c_str(), "a");
    if (log) std::fwrite(report.data(), 1, report.size(), log.get());
  }
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
}

// QvCSServerValidate on a text held in `text`: its characters up to the
// first zero byte, then that terminator. The buffer is scrambled and moved
// into the request, so a tag file is never copied.
int32_t ValidateText(QvCSConnection* connection, std::vector<uint8_t>&& text, int32_t lengthField) {
  // An empty text, or one whose first byte is zero, is refused before any request is built.
  if (connection == nullptr || text.empty() || text[0] == '\0') return -1;
  // strnlen is bounded by the buffer size so a text with no zero is not over-read. For "ab\0cd" (5
  // bytes) the length is 2 and the size becomes 3; with no zero the buffer grows by one and the
  // next line terminates it.
  text.resize(strnlen(reinterpret_cast<const char*>(text.data()), text.size()) + 1);
  text.back() = '\0';
  qvcs::Request request(connection, kLookupMessage, lengthField);
  // The count is taken before `text` is moved into the request.
  const auto counted = static_cast<int32_t>(text.size());
  QvCSScramble(text.data(), text.size(), kLookupKey);
  // The key goes first as a plain item, then the count, then the scrambled bytes.
  if (!request.Int(static_cast<int32_t>(kLookupKey)).Int(counted).Data(std::move(text)).ok()) {
    ReportError("Cannot send lookup request to server");
    return -1;
  }
  const qvcs::Reply reply = request.ExchangeLoggedOn(kLookupDescriptor);
  if (!reply.ok()) return -1;
  QvCSHeader status;
  if (reply.ReadHeader(&status) != 0) {
    ReportError("Cannot get status of lookup from QvCSClientServer");
    return -1;
  }
  // A status other than logged-on maps 6000 to kValidateStatus6000 and anything else to -1.
  if (status.first != kStatusLoggedOn) {
    return status.first == kLookupStatus6000 ? kValidateStatus6000 : -1;
  }
  // The header's second value is the report length; the reply is discarded after the read.
  std::optional<std::vector<uint8_t>> report = ReadReplyBuffer(connection, status.second, true);
  if (!report) return -1;
  QvCSScramble(report->data(), report->size(), kLookupKey);
  PrintReport(*report);
  return 0;
}

}  // namespace

int32_t QvCSServerValidate(QvCSConnection* connection, const char* text, int32_t lengthField) {
  if (connection == nullptr || text == nullptr || text[0] == '\0') return -1;
  const std::size_t length = std::strlen(text);
  std::vector<uint8_t> copy;
  try {
    copy.assign(text, text + length + 1);
  } catch (const std::bad_alloc&) {
    ReportError("Cannot send lookup request to server");
    return -1;
  }
  return ValidateText(connection, std::move(copy), lengthField);
}

int32_t QvCSValidateTagFile(QvCSConnection* connection, const char* tagPath) {
  if (connection == nullptr) {
    LogMessage(0, "Cannot validate tags as no connection to server");
    return kValidateNoConnection;
  }
  if (tagPath == nullptr || tagPath[0] == '\0') {
    LogMessage(0, "Cannot validate tags as no tag file given");
    return kValidateNoTagFile;
  }
  UniqueFile file = OpenFile(tagPath, "rb");
  if (!file) {
    LogMessage(1, "Cannot validate tags as cannot open tag file %s", tagPath);
    return kValidateCannotOpen;
  }
  const int64_t size = OpenFileSize(file.get());
  // The worked case: at INT32_MAX bytes, the text plus its terminator would need 2147483648, which
  // does not fit.
  if (size >= kMaxFileBytes) {
    // The text and its terminator are counted in 32 bits on the wire.
    LogMessage(0, "Cannot validate tags as tag file %s of %lld bytes is too large to send", tagPath,
               static_cast<long long>(size));
    return kValidateUnreadable;
  }
  std::vector<uint8_t> text;
  try {
    text.resize(static_cast<std::size_t>(size < 0 ? 0 : size) + 1);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    LogMessage(1, "Cannot allocate buffer of %d byte for tag file", static_cast<int32_t>(size));
    return kValidateNoBuffer;
  }
  if (size <= 0 || std::fread(text.data(), static_cast<std::size_t>(size), 1, file.get()) != 1) {
    LogMessage(1, "Couldnt read tag file into buffer to validate tags");
    return kValidateUnreadable;
  }
  // The file is closed before the network exchange.
  file.reset();
  // Writes the spare final byte as a terminator; ValidateText then cuts the text at the first zero
  // in it.
  text.back() = '\0';
  const int32_t result = ValidateText(connection, std::move(text), 0);
  if (result < 0) {
    LogMessage(0, "Error during call to QvCSServerValidate");
    return result;
  }
  // Any non-negative result of ValidateText becomes 0.
  return 0;
}

std::optional<std::vector<uint8_t>> ReadReplyBuffer(QvCSConnection* connection, int32_t count,
                                                    bool discardAfter) {
  // A count of 0 returns none with no report and no discard.
  if (count == 0 || connection == nullptr) return std::nullopt;
  const RelayChannel& channel = connection->channel;
  // A negative count skips this check and fails at the allocation below.
  if (count > 0 && channel.replyLength - channel.replyPosition < count) {
    // A length the reply does not hold is not worth an allocation of its size.
    ReportError("Cannot read buffer from server");
    QvCSDiscardReply(connection);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  try {
    if (count < 0) throw std::bad_alloc();
    bytes.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    // errno tells a bad count apart from a lack of memory in the report.
    errno = count < 0 ? EINVAL : ENOMEM;
    ReportError("Cannot allocate %d byte': WinErr %d", count, LastErrorCode());
    QvCSDiscardReply(connection);
    return std::nullopt;
  }
  if (QvCSReadData(connection, bytes.data(), count) != 0) {
    ReportError("Cannot read buffer from server");
    QvCSDiscardReply(connection);
    return std::nullopt;
  }
  // Without discardAfter, the rest of the reply stays for the caller to read.
  if (discardAfter) QvCSDiscardReply(connection);
  return bytes;
}
