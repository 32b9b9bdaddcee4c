#include "app/run.h"

#include <cstdio>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "app/options.h"

namespace {

// Written on standard error (with the error code) and, for the calling
// script, on standard output without a line end.
int32_t ReportConnectFailure(const RunSettings& settings) {
  char text[kSettingsTextCapacity + 64];
  std::snprintf(text, sizeof text, "Unable to connect to %s [%d]", settings.serverName,
                static_cast<int32_t>(settings.port));
  LogMessage(1, "%s", text);
  std::fputs(text, stdout);
  std::fflush(stdout);
  return kExitNoConnection;
}

// The passes against the archive server, each of which opens a connection
// first. The client has no connection layer yet, so every pass ends there.
int32_t RunPasses(const RunSettings& settings) { return ReportConnectFailure(settings); }

int32_t Run(int argc, const char* const argv[]) {
  RunSettings settings{};
  const int32_t parsed = ParseCommandLine(argc, argv, settings);
  if (logFileName) LogStartupBanner();
  if (parsed != 0) return parsed;
  if (!SettingsComplete(settings)) return kExitIncomplete;
  return RunPasses(settings);
}

}  // namespace

int32_t SorvenelMain(int argc, const char* const argv[]) {
  programName = "sorvenel";
  const int32_t exitCode = Run(argc, argv);
  if (debugLevel != 0 || logFileName) LogMessage(0, "Finished, sorvenel returning %d", exitCode);
  return exitCode;
}

bool SettingsComplete(const RunSettings& settings) {
  const bool tagFileNeeded = handleMode == 0 && settings.keyOnly == 0 && settings.logoffOnly == 0;
  const bool sessionGiven = settings.sessionKey != 0 || settings.sid[0] != '\0';
  return settings.serverName[0] != '\0' && settings.port != 0 &&
         (settings.tagFile[0] != '\0' || !tagFileNeeded) &&
         (settings.userName[0] != '\0' || sessionGiven);
}

int32_t ExitCodeForStatus(int32_t status, int32_t rememberedStatus) {
  const int32_t s = rememberedStatus != 0 ? rememberedStatus : status;
  return s < 0 ? static_cast<int32_t>(100u - static_cast<uint32_t>(s)) : s;
}

int ProcessExitStatus(int32_t exitCode) {
  return static_cast<int>(static_cast<uint32_t>(exitCode) & 0xFF);
}
