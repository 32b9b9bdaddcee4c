// The ini file: any bytes as sorvenel.ini. Every text of the settings ends
// within its field, whatever the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/ini_file.h"
#include "app/logging/record_log.h"
#include "app/logging/settings.h"

namespace {

std::string path;

template <std::size_t N>
void RequireTerminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  path = "/tmp/qvcs-fuzz-ini-" + std::to_string(getpid()) + ".ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  RunSettings settings{};
  ReadIniDefaults(settings, path.c_str());
  // LOGNAME may name a RecordLog: never one of the input's choosing here.
  if (RecordLogName()) std::remove(RecordLogName()->c_str());
  SetRecordLogName(std::nullopt);
  ResetProcessSettings();
  RequireTerminated(settings.serverName);
  RequireTerminated(settings.userName);
  RequireTerminated(settings.password);
  RequireTerminated(settings.blobTypeName);
  RequireTerminated(settings.source);
  return 0;
}
