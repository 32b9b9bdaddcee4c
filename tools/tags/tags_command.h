// qvcs-tags: checks tag files against a table file with the library's
// local tag validator, before anything is sent to an archive server.
//
//   qvcs-tags [--labels] [--strict-dates] TABLE-FILE TAG-FILE...
//
// Each tag file's report goes to standard output exactly as the validator
// writes it, followed by a line end when it has none of its own; with more
// than one tag file, each report is preceded by a line "==> FILE <==" (and,
// after the first, an empty line). The validator's log lines go to standard
// error, as do this program's own errors ("qvcs-tags: ...").
//
// A tag file is read as sorvenel sends it: its text ends at its first NUL
// byte.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvcs::tags {

inline constexpr int kExitValid = 0;
inline constexpr int kExitInvalid = 1;  // some tag file is invalid
inline constexpr int kExitError = 2;    // a usage error, or a file that cannot be read

struct Options {
  bool help = false;         // --help: the usage text, nothing else
  bool useLabels = false;    // --labels
  bool strictDates = false;  // --strict-dates
  std::string tableFile;
  std::vector<std::string> tagFiles;
};

// The options of a command line (without the program name), or none after
// a usage error, whose line is in `*error`. Options come anywhere before
// "--"; "-" and "--" are not options.
std::optional<Options> ParseArguments(const std::vector<std::string>& arguments,
                                      std::string* error);

// The usage text, ending in a line end.
const char* UsageText();

// Checks every tag file and gives the exit code.
int Run(const Options& options);

}  // namespace qvcs::tags
