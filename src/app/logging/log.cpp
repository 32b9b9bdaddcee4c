#include "app/logging/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "platform/message_box.h"

// Both writers may run where memory has run out (they report allocation
// failures), so neither allocates: a line is formatted into a buffer on the
// stack and written with plain system calls.

namespace {

// Restores errno when a writer returns, whatever the log files did to it.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;
  int saved() const { return saved_; }

 private:
  int saved_;
};

// A formatted text and, behind it, room for a suffix and the line end.
struct Line {
  char bytes[kLogFormatBufferSize + 32];
  std::size_t length = 0;
};

void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// Appends the line to the text log of option -l, opened and closed for it.
void AppendToTextLog(const Line& line) {
  if (!logFileName) return;
  const int fd = ::open(logFileName->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  WriteAll(fd, line.bytes, line.length);
  ::close(fd);
}

// Formats `format` into the line, cut to `keep` characters, and gives the
// text to the RecordLog, whose entry records the caller's errno.
__attribute__((format(printf, 4, 0))) void FormatAndRecord(Line& line, std::size_t keep,
                                                           int callerErrno, const char* format,
                                                           va_list args) {
  const int written = std::vsnprintf(line.bytes, kLogFormatBufferSize, format, args);
  std::size_t length = written < 0 ? 0 : static_cast<std::size_t>(written);
  if (length > kLogFormatBufferSize - 1) length = kLogFormatBufferSize - 1;
  if (length > keep) length = keep;
  line.bytes[length] = '\0';
  line.length = length;
  errno = callerErrno;
  AppendRecordLog(0, line.bytes);
}

// Appends " : <value>" behind the line (within its buffer).
void AppendErrorSuffix(Line& line, int value) {
  const std::size_t room = sizeof line.bytes - line.length;
  const int written = std::snprintf(line.bytes + line.length, room, " : %d", value);
  if (written > 0) line.length += std::min(static_cast<std::size_t>(written), room - 1);
}

void AppendLineEnd(Line& line) {
  line.bytes[line.length++] = '\n';
  line.bytes[line.length] = '\0';
}

std::atomic<uint64_t> writtenLines{0};  // services write from many threads
char notedFailure[kLogFormatBufferSize] = {};

}  // namespace

uint64_t WrittenLineCount() { return writtenLines; }

void NoteFailure(const char* format, ...) {
  const ErrnoKeeper callerError;
  char text[kLogFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::memcpy(notedFailure, text, sizeof text);
}

const char* NotedFailure() { return notedFailure; }

void ClearNotedFailure() { notedFailure[0] = '\0'; }

void LogMessage(int errorSuffix, const char* format, ...) {
  const ErrnoKeeper callerError;
  Line line;
  va_list args;
  va_start(args, format);
  FormatAndRecord(line, kLogFormatBufferSize, callerError.saved(), format, args);
  va_end(args);
  if (errorSuffix != 0) AppendErrorSuffix(line, callerError.saved());
  AppendLineEnd(line);
  AppendToTextLog(line);
  WriteAll(STDERR_FILENO, line.bytes, line.length);
  ++writtenLines;
}

void ReportError(const char* format, ...) {
  const ErrnoKeeper callerError;
  Line text;
  va_list args;
  va_start(args, format);
  FormatAndRecord(text, kReportErrorMaxChars, callerError.saved(), format, args);
  va_end(args);
  if (programName == nullptr) {
    ShowErrorBox("QvCS Error", text.bytes);
  } else {
    Line out;
    const int written =
        std::snprintf(out.bytes, sizeof out.bytes, "%s: %s\n", programName, text.bytes);
    out.length =
        std::min(written < 0 ? 0 : static_cast<std::size_t>(written), sizeof out.bytes - 1);
    // Results a script reads go to standard output through stdio: they are
    // flushed first, so this line keeps its place among them.
    std::fflush(stdout);
    WriteAll(STDOUT_FILENO, out.bytes, out.length);
  }
  AppendLineEnd(text);
  AppendToTextLog(text);
  ++writtenLines;
}

void LogStartupBanner() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  // The banner's year has two digits on purpose: its format is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
  std::strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &local);
#pragma GCC diagnostic pop
  LogMessage(0, "**********");
  LogMessage(0, "sorvenel starting:  %s", stamp);
  LogMessage(0, "**********");
}
