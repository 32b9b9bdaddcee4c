// The command line: the option scanner, the usage text, and ParseCommandLine
// which fills the run's settings from built-in defaults, the ini file, the
// options and the positional arguments, in that order of precedence.
//
// Options are single letters after '-', which may be grouped ("-nv"); a
// letter that takes an argument takes the rest of its group ("-o3001") or
// else the next argument, whatever it looks like ("-o -5"). "--" ends the
// options and is consumed; a lone "-", or any argument not starting with
// '-', ends them and is the first positional argument. Everything from the
// first positional argument on is positional.
#pragma once

#include <cstdint>

#include "app/run_settings.h"

inline constexpr char kOptionString[] = "a:b:c:def:g:i:j:k:l:m:no:p:qr:s:t:u:vwxy:z:H:";
inline constexpr char kDefaultIniFileName[] = "sorvenel.ini";

// The scanner's state: one for the process.
struct OptionScanner {
  int index;             // next argument to look at
  const char* group;     // next letter of the argument being taken apart, or none
  const char* argument;  // argument of the option just returned, or none
  char switchChar;       // '-'
  bool reportErrors;     // write the error line for a faulty option
};
extern OptionScanner optionScanner;

// Back to the first argument, outside any group, with no argument.
void ResetCommandLineScanner();

// The next option letter of `argv`, with its argument in
// optionScanner.argument; -1 at the end of the options. '?' for a letter
// not in `options`, a ':' used as a letter, or a missing argument: the line
// "get command line option: Invalid argument" goes to standard error first
// and errno is EINVAL; the next call resumes after the faulty letter.
int GetCommandLineOption(int argc, const char* const argv[], const char* options);

// Writes the usage text on standard error; gives -1.
int32_t PrintUsage();

// Fills `settings` (cleared by the caller) and the process-wide settings.
// 0, or -1 after a usage error: an unknown option, a missing argument, or
// a value longer than its field takes, each reported on standard error
// and followed by the usage text.
int32_t ParseCommandLine(int argc, const char* const argv[], RunSettings& settings);

// Overwrites the value of every -p option in the process's own argument
// list (as ps and /proc show it) with 'x's, so the password does not stay
// readable there for the run's length. The values are found as
// ParseCommandLine finds them; nothing is reported. Call it after the
// arguments have been copied for the run.
void HidePasswordArguments(int argc, char* argv[]);
