/*
 * Produces the texts for --help and --version. The help is one fixed string written to standard
 * output as it stands. The version line joins this build's version string with libcurl's own
 * version report. The build's version comes from a compile-time macro and falls back to "unknown"
 * when the build does not define it. Both printers flush standard output before returning and both
 * give 0.
 */
#include "app/help.h"

#include <curl/curl.h>

#include <cstdio>

#ifndef SORVENEL_VERSION
// The macro must expand to a string literal, since it initializes a const char pointer and is
// printed with %s.
#define SORVENEL_VERSION "unknown"
#endif

// A const variable at namespace scope has internal linkage by default; the extern declaration in
// app/help.h, included above, gives this definition external linkage so other files can read it.
const char* const kSorvenelVersion = SORVENEL_VERSION;

namespace {

// Adjacent literals join into one array at compile time, so the whole text goes out in a single
// fputs. Each doubled backslash prints as one backslash, and each \" prints as a plain quote.
constexpr char kHelp[] =
    "usage: sorvenel [options] [server [port [tagfile [blobfile [blobtype [rotation]]]]]]\n"
    "Stores a file and its tags in a document archive server, through a relay.\n"
    "\n"
    "Options:\n"
    "  -s server      archive server host name\n"
    "  -o port        archive server port (0 counts as missing)\n"
    "  -u user        user name of the logon\n"
    "  -p password    password of the logon (hidden from the process list at once)\n"
    "  -j sid         log on with this security identifier instead\n"
    "  -k key         use this open session (decimal key) instead of logging on\n"
    "  -q             with -k: log that session off and end\n"
    "  -w             log on, print KEY:nnnnnnnnnn and leave the session open\n"
    "  -t tagfile     the tag file that describes the document\n"
    "  -b blobfile    the file to store; with -n and -t, the handle of a stored BLOB;\n"
    "                 @listfile names a document list: one file name per line, a\n"
    "                 line name>TYPE gives that file a type of its own\n"
    "  -c listfile    the same as -b @listfile\n"
    "  -f ftsfile     a full-text search file (servers of level 261 and above)\n"
    "  -y type        BLOB type name, extension or number (default PCL)\n"
    "  -e             take the BLOB type from the BLOB file's extension\n"
    "  -g source      the entry's source name\n"
    "  -m n[:count]   document number and count\n"
    "  -d             the document flag of the universal add\n"
    "  -n             handle mode (see -b; without -t the BLOB alone is stored)\n"
    "  -v             validate the tag file on the server, store nothing\n"
    "  -x             after a failed operation, validate the tag file on the server\n"
    "  -r direction   rotation of the pages of a fax list (-y FAX): left or right\n"
    "  -a env[:access]  find the archive server through the login service at -s/-o\n"
    "  -H url         base URL of the relay (archive: url/archive, login: url/proxy)\n"
    "  -i inifile     the ini file (default sorvenel.ini)\n"
    "  -l logfile     append every progress and error line to this text log\n"
    "  -z level       debug level: 0 quiet, 1 progress and a reason for a failure,\n"
    "                 2 and above detailed traces\n"
    "  --help         this text\n"
    "  --version      the version of sorvenel and of libcurl\n"
    "Positional arguments override options and ini file: server, port, tag file,\n"
    "BLOB file, BLOB type, rotation word (rotate_left or rotate_right).\n"
    "\n"
    "Ini file, section [DEFAULTS]:\n"
    "  USERNAME SERVER PASSWORD PORT ROTATION BLOBTYPE DEBUG SOURCE DOCCOUNT LOGNAME\n"
    "  (LOGNAME: a circular binary log of the last 511 lines)\n"
    "\n"
    "Registry file, section [Software\\Corvane\\ReRover]:\n"
    "  HTTPProxyServerURL     the relay's base URL when -H is not given\n"
    "  IsTrustedCertificate   1...: verify an https relay's certificate\n"
    "  TrustedCAFile          with IsTrustedCertificate 1: the CA file to verify\n"
    "                         against (default: the system's trusted CAs)\n"
    "  ConnectTimeoutSeconds  longest wait for a connection to the relay (default 30)\n"
    "  StallTimeoutSeconds    an exchange in which no byte moves this long fails\n"
    "                         (default 120)\n"
    "\n"
    "Environment:\n"
    "  SORVENEL_REGISTRY  the registry file (default /etc/sorvenel/registry.ini)\n"
    "  TMPDIR             where the temporary list file of a fax list is made\n"
    "\n"
    "Standard output: KEY:..., BLOBHandle:..., the validation report, error lines\n"
    "\"sorvenel: ...\" and \"Unable to connect to ...\". Standard error: progress,\n"
    "diagnostics, and the progress meter of large uploads on a terminal.\n"
    "\n"
    "Exit codes:\n"
    "  0        done\n"
    "  4        incomplete settings (no server, port, tag file, or user/-k/-j)\n"
    "  5        no connection: the lookup, the connect, the relay URL, or the BLOB\n"
    "           type request failed\n"
    "  9        an FTS file for a server below level 261\n"
    "  12       no session: the logon failed\n"
    "  13       the BLOB type is unknown\n"
    "  101-108  the operation failed (100 - status; see sorvenel(1))\n"
    "  102      also: a document list was stored in part; the handles of the BLOBs\n"
    "           stored are printed on standard output\n"
    "  101-121  the server refused the document (120 - its error number, or 121)\n"
    "  126      an empty or unreadable file, or nothing to add\n"
    "  255      usage error\n"
    "See sorvenel(1) for the whole story.\n";

}  // namespace

// Unlike puts, fputs adds no newline, so the text's own final \n ends the output. The result of
// fputs is not checked: a failed write still gives 0.
int32_t PrintHelp() {
  std::fputs(kHelp, stdout);
  // Flushing here puts the text out before the caller goes on, even when standard output is a pipe
  // and fully buffered.
  std::fflush(stdout);
  return 0;
}

int32_t PrintVersion() {
  // The two versions go on two lines. curl_version returns a string that libcurl owns, and it is
  // not freed here.
  std::printf("sorvenel %s\n%s\n", kSorvenelVersion, curl_version());
  std::fflush(stdout);
  return 0;
}
