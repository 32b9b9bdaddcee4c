// The command line: the input split at NUL bytes into arguments, parsed by
// the option scanner and ParseCommandLine, and the password hidden in place.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/logging/record_log.h"
#include "app/logging/settings.h"
#include "app/options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Relative ini and log names land in a directory of the fuzzer's own.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qvcs-fuzz-options-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> words = {"sorvenel"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  RunSettings settings{};
  ParseCommandLine(argc, argv.data(), settings);
  HidePasswordArguments(argc, argv.data());
  if (std::memchr(settings.serverName, '\0', sizeof settings.serverName) == nullptr) std::abort();
  SetRecordLogName(std::nullopt);
  ResetProcessSettings();
  ResetCommandLineScanner();
  return 0;
}
