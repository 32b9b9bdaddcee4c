#include "app/logging/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "platform/file.h"
#include "platform/message_box.h"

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

void AppendToTextLog(const char* line) {
  if (!logFileName) return;
  UniqueFile file = OpenFile(logFileName->c_str(), "a");
  if (file) std::fprintf(file.get(), "%s\n", line);
}

}  // namespace

void LogMessage(int errorSuffix, const char* format, ...) {
  const ErrnoKeeper callerError;
  char text[kLogFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  errno = callerError.saved();
  AppendRecordLog(0, text);
  std::string line = text;
  if (errorSuffix != 0) line += " : " + std::to_string(callerError.saved());
  AppendToTextLog(line.c_str());
  std::fprintf(stderr, "%s\n", line.c_str());
}

void ReportError(const char* format, ...) {
  const ErrnoKeeper callerError;
  char text[kLogFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  text[kReportErrorMaxChars] = '\0';

  AppendToTextLog(text);
  errno = callerError.saved();
  AppendRecordLog(0, text);
  if (programName != nullptr) {
    std::fprintf(stdout, "%s: %s\n", programName, text);
    std::fflush(stdout);
  } else {
    ShowErrorBox("QvCS Error", text);
  }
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
