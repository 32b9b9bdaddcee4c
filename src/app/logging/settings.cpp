/*
 * Defines the process-wide run settings with their start values; ResetProcessSettings restores
 * those same values.
 */
#include "app/logging/settings.h"

const char* programName = nullptr;
int32_t debugLevel = 0;
std::optional<std::string> logFileName;
int32_t handleMode = 0;
int32_t validateOnly = 0;
int32_t retryCount = 0;

void ResetProcessSettings() {
  programName = nullptr;
  debugLevel = 0;
  logFileName.reset();
  handleMode = 0;
  validateOnly = 0;
  retryCount = 0;
}
