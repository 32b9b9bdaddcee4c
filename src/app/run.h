// One run of sorvenel, from the command line to the exit code.
//
// The run fills its settings from the options and the ini file, writes the
// start-up banner when a text log is named (even before a usage error is
// acted upon), refuses incomplete settings, then works against the archive
// server in one pass, or two with -x. Exit codes:
//      -1  usage error; the usage text was printed
//       0  success; or the key-only run (-w) printed the key; or the
//          logoff-only run (-k with -q) is done
//       4  incomplete settings (see SettingsComplete), silently
//       5  the connection to the archive server failed: it could not be
//          opened, the relay setting (-H) does not fit, the server lookup
//          (-a) failed, or the type request could not be sent
//       9  an FTS file was given but the server's level is below 261
//      12  no session: the logon or SID logon failed
//      13  the BLOB type is unknown to the local table and to the server
//     101  also: -n with a tag file names a BLOB handle that is not a whole
//          number from 1 to 4294967295 (nothing is sent)
//   100-S  an operation failed with the negative status S; a refusal
//          with error number e gives 120-e (e from INT32_MIN+20 to 19),
//          and 121 for any other e
//       S  an operation passed on the positive server status S
// The process exit status is the code's low 8 bits.
#pragma once

#include <cstdint>

#include "app/run_settings.h"

inline constexpr int32_t kExitUsage = -1;
inline constexpr int32_t kExitIncomplete = 4;
inline constexpr int32_t kExitNoConnection = 5;
inline constexpr int32_t kExitNoFTS = 9;
inline constexpr int32_t kExitNoSession = 12;
inline constexpr int32_t kExitUnknownType = 13;
// -n with a tag file and a BLOB handle that is not a whole number from 1 to
// 4294967295: the code of a failed add by name (status -1).
inline constexpr int32_t kExitBadHandle = 101;

// A run that ran out of memory, wherever it was: the code of a general
// failure.
inline constexpr int32_t kExitNoMemory = 101;

struct QvCSConnection;

// The whole run: sets the program name, runs, and, when debugLevel is
// non-zero or a text log is named, logs "Finished, sorvenel returning %d".
// A failed run (any code but 0 and -1) first writes one line on standard
// error saying why, "sorvenel failed with exit code %d: <reason>": from -z 1
// on always; at the default level when the run wrote nothing else, except
// for incomplete settings and an empty password, which stay silent there.
// "--help" or "--version" as the only argument prints the help or the
// version and gives 0. Gives the exit code.
int32_t SorvenelMain(int argc, const char* const argv[]);

// Ends a run that ran out of memory: "Insufficient memory" on standard
// output, the reason noted, and kExitNoMemory. Allocates nothing.
int32_t OutOfMemory();

// The one archive operation of a pass, run on a connection in session with
// the type resolved (settings.blobType), chosen in this order: with
// `validate` (-v, or the validation pass of -x) the tag file is validated
// on the server; a BLOB file "@list" stores the document list `list`
// (AddDocList, with the type's container bit set); from level 261
// without -n the universal add; at level 260 with a BLOB file and without
// -n the fast add; otherwise the add by name. Its status: 0, a negative
// failure, or a server status passed on.
int32_t RunOperation(QvCSConnection* connection, const RunSettings& settings, bool validate);

// The list file of a BLOB file argument "@list" (one blank after the '@'
// is skipped).
const char* ListFileName(const char* blobFile);

// A run needs a server name, a port other than 0, a tag file unless -n, -w
// or -q makes it unneeded, and a user name unless -k or -j gives a session.
bool SettingsComplete(const RunSettings& settings);

// The exit code for an operation's status: the status of the first failed
// pass (`rememberedStatus`, when not 0) wins; a negative status S gives
// 100 - S, in 32-bit arithmetic.
int32_t ExitCodeForStatus(int32_t status, int32_t rememberedStatus);

// The process exit status for an exit code: its low 8 bits (-1 gives 255).
int ProcessExitStatus(int32_t exitCode);
