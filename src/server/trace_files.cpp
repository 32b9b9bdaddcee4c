/*
 * Writes one trace line to the error log. It opens the configured path and closes it at once to
 * learn the next free descriptor.
 */
#include "server/trace_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/logging/log.h"

void DbgTraceFiles(const void* /*address*/, int socket) {
  const char* path = std::getenv("QVCSTRACEFILES");
  if (path == nullptr) return;
  if (path[0] == '\0') path = ".";
  char line[96];
  // open returns the lowest unused descriptor, so its number shows how many are held.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const int used =
      fd >= 0 ? std::snprintf(line, sizeof line, "DbgTraceFiles: next fd=%d", fd)
              : std::snprintf(line, sizeof line, "DbgTraceFiles: cannot open file: %d", errno);
  if (fd >= 0) ::close(fd);
  if (socket >= 0) {
    std::snprintf(line + used, sizeof line - used, ", sock=%d\n", socket);
  } else {
    std::snprintf(line + used, sizeof line - used, "\n");
  }
  ReportError("%s", line);
}
