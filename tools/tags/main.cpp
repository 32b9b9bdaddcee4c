// qvcs-tags: see tags_command.h and docs/qvcs-tags.1.
#include <cstdio>
#include <string>
#include <vector>

#include "tags_command.h"

int main(int argc, char** argv) {
  using namespace qvcs::tags;
  std::string error;
  // The program name is dropped. A usage error goes to standard error with the usage text and
  // exits with kExitError.
  const std::optional<Options> options =
      ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "qvcs-tags: %s\n%s", error.c_str(), UsageText());
    return kExitError;
  }
  // --help prints only the usage, to standard output, and succeeds.
  if (options->help) {
    std::fputs(UsageText(), stdout);
    return kExitValid;
  }
  return Run(*options);
}
