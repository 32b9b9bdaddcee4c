#include "app/run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/doc_list.h"
#include "app/help.h"
#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "app/options.h"
#include "archive/add_document.h"
#include "archive/blob_types.h"
#include "archive/failed_entry.h"
#include "archive/logon.h"
#include "archive/tag_validation.h"
#include "login/login_client.h"
#include "login/server_lookup.h"
#include "protocol/connection.h"
#include "protocol/status_text.h"
#include "protocol/wire.h"
#include "transport/relay_url.h"

namespace {

constexpr char kUnknownTypeReason[] = "BLOB type of unknown so document not added";

// A failure that writes nothing at the default level: incomplete settings,
// and a logon refused for an empty password, stay silent unless -z asks.
bool quietFailure = false;

// Notes why the run fails: the text, then what a lower layer (the
// transport) noted since the step began, when it noted anything.
void NoteCause(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NoteCause(const char* format, ...) {
  char text[kLogFormatBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (NotedFailure()[0] != '\0') {
    NoteFailure("%s: %s", text, NotedFailure());
  } else {
    NoteFailure("%s", text);
  }
}

// Which setting a run without complete settings lacks.
const char* MissingSetting(const RunSettings& settings) {
  if (settings.serverName[0] == '\0') return "no server name (-s, SERVER or the 1st argument)";
  if (settings.port == 0) return "no port (-o, PORT or the 2nd argument; 0 counts as none)";
  if (settings.userName[0] == '\0' && settings.sessionKey == 0 && settings.sid[0] == '\0') {
    return "no user name (-u or USERNAME), session key (-k) or SID (-j)";
  }
  return "no tag file (-t or the 3rd argument; only -n, -w and -q do without)";
}

// Written on standard error (with the error code) and, for the calling
// script, on standard output without a line end.
int32_t ReportConnectFailure(const RunSettings& settings) {
  NoteCause("no connection to the archive server %s [%u]", settings.serverName, settings.port);
  char text[kSettingsTextCapacity + 64];
  std::snprintf(text, sizeof text, "Unable to connect to %s [%d]", settings.serverName,
                static_cast<int32_t>(settings.port));
  LogMessage(1, "%s", text);
  std::fputs(text, stdout);
  std::fflush(stdout);
  return kExitNoConnection;
}

// The type name of the run: the BLOB file's extension with -e (from its
// last '.', the dot included; none without a '.'), else the -y name.
const char* TypeName(const RunSettings& settings) {
  if (settings.typeFromExtension == 0) return settings.blobTypeName;
  return std::strrchr(settings.blobFile, '.');
}

// The session of a pass: the -k key as it is, else a SID or password
// logon. The key, 0 for none.
uint32_t OpenSession(QvCSConnection* connection, const RunSettings& settings) {
  if (settings.sessionKey != 0) {
    connection->sessionKey = settings.sessionKey;
    return settings.sessionKey;
  }
  if (settings.sid[0] != '\0') {
    const uint32_t key = QvCSArchiveSIDLogon(connection, settings.sid);
    if (key == 0) {
      NoteCause("SID logon refused for SID %s at %s [%u]", settings.sid, settings.serverName,
                settings.port);
    }
    return key;
  }
  if (settings.password[0] == '\0') {
    quietFailure = true;
    NoteFailure("no password for user %s (-p or PASSWORD)", settings.userName);
    return 0;
  }
  const uint32_t key = QvCSArchiveLogon(connection, settings.userName, settings.password);
  if (key == 0) {
    NoteCause("logon refused for user %s at %s [%u]", settings.userName, settings.serverName,
              settings.port);
  }
  return key;
}

// Logs the connection's session off, then closes the connection.
void LogoffAndDisconnect(std::unique_ptr<QvCSConnection> connection) {
  QvCSArchiveLogoff(connection.get(), static_cast<int32_t>(connection->sessionKey));
  QvCSDisconnect(std::move(connection));
}

// One pass: connect, session, type, operation, logoff. Gives the exit code
// of an end that stops the run at once in `exitCode` (and true), or the
// operation's status in `status` (and false).
bool RunPass(RunSettings& settings, bool validate, int32_t* exitCode, int32_t* status) {
  ClearNotedFailure();
  std::unique_ptr<QvCSConnection> connection =
      QvCSConnect(settings.serverName, static_cast<int32_t>(settings.port));
  if (!connection) {
    *exitCode = ReportConnectFailure(settings);
    return true;
  }
  if (settings.sessionKey != 0 && settings.logoffOnly != 0) {
    QvCSArchiveLogoff(connection.get(), static_cast<int32_t>(settings.sessionKey));
    QvCSDisconnect(std::move(connection));
    *exitCode = 0;
    return true;
  }
  if (settings.ftsFile[0] != '\0' && connection->serverVersion < kFTSLevel) {
    LogMessage(1, "You have specified a FTS file, but server doesnt support FTS");
    NoteFailure("the server's level %d takes no FTS file (from level %d on)",
                connection->serverVersion, kFTSLevel);
    QvCSDisconnect(std::move(connection));
    *exitCode = kExitNoFTS;
    return true;
  }
  ClearNotedFailure();
  const uint32_t sessionKey = OpenSession(connection.get(), settings);
  if (sessionKey == 0) {
    QvCSDisconnect(std::move(connection));
    *exitCode = kExitNoSession;
    return true;
  }
  if (settings.keyOnly != 0) {
    // The session stays open for later runs (-k).
    std::printf("KEY:%010u", sessionKey);
    std::fflush(stdout);
    QvCSDisconnect(std::move(connection));
    *exitCode = 0;
    return true;
  }
  if (debugLevel != 0)
    LogMessage(0, "logged on to %s as %s", settings.serverName, settings.userName);

  ClearNotedFailure();
  const uint32_t type = QvCSGetBLOBTypeFromName(connection.get(), TypeName(settings));
  if (type == kBLOBTypeNotSent) {
    // The type request could not be sent (the transport has said why): no
    // type is known, and -1 must not be taken for one.
    NoteCause("the BLOB type request to %s [%u] could not be sent", settings.serverName,
              settings.port);
    LogoffAndDisconnect(std::move(connection));
    *exitCode = kExitNoConnection;
    return true;
  }
  settings.blobType = static_cast<int32_t>(type);
  if (type == kBLOBTypeUnknown) {
    LogMessage(0,
               "You have given a BLOB type that is unknown, the server would not be able to do "
               "anything with it");
    if (connection->serverVersion >= kFailedEntryLevel && settings.source[0] != '\0') {
      QvCSLogFailedEntry(connection.get(), settings.source, kUnknownTypeReason);
    }
    NoteFailure("the BLOB type %s is known neither here nor to the server %s [%u]",
                TypeName(settings) != nullptr ? TypeName(settings) : "(none)", settings.serverName,
                settings.port);
    // Logged off also when the session came with -k.
    LogoffAndDisconnect(std::move(connection));
    *exitCode = kExitUnknownType;
    return true;
  }
  if (debugLevel != 0) LogMessage(0, "BLOBType=%d", settings.blobType);

  ClearNotedFailure();
  *status = RunOperation(connection.get(), settings, validate);
  if (*status < 0 && NotedFailure()[0] == '\0') {
    NoteFailure("the operation ended with status %d", *status);
  }

  if (debugLevel != 0) LogMessage(0, "about to log out");
  // A session given with -k was not opened by this run and stays open.
  if (settings.sessionKey == 0) {
    QvCSArchiveLogoff(connection.get(), static_cast<int32_t>(connection->sessionKey));
  }
  QvCSDisconnect(std::move(connection));
  return false;
}

// The passes against the archive server: one, and with -x (retryCount) a
// validation pass after a failed first one. The settings stay as the
// options set them; which pass this is lives here.
int32_t RunPasses(RunSettings& settings) {
  int32_t rememberedStatus = 0;
  int32_t status = 0;
  bool validate = validateOnly != 0;
  std::string firstFailure;  // why the first pass failed: the run's reason
  for (int32_t passesLeft = retryCount;; --passesLeft) {
    int32_t exitCode = 0;
    if (RunPass(settings, validate, &exitCode, &status)) return exitCode;
    if (status >= 0 || passesLeft <= 0) break;
    validate = true;
    rememberedStatus = status;
    firstFailure = NotedFailure();
  }
  if (rememberedStatus != 0) NoteFailure("%s", firstFailure.c_str());
  return ExitCodeForStatus(status, rememberedStatus);
}

// With -n and a tag file the BLOB file names a stored BLOB by its handle:
// text that is no handle is refused before anything is sent, or the
// document would be stored for BLOB 0 or another BLOB than meant.
bool HandleGivenIsValid(const RunSettings& settings) {
  if (handleMode == 0 || validateOnly != 0 || settings.keyOnly != 0 || settings.logoffOnly != 0 ||
      settings.tagFile[0] == '\0' || settings.blobFile[0] == '\0' || settings.blobFile[0] == '@') {
    return true;
  }
  uint32_t handle = 0;
  if (ParseBLOBHandle(settings.blobFile, &handle)) return true;
  ReportError("BLOB handle %s is not a whole number from 1 to 4294967295", settings.blobFile);
  NoteFailure("-n takes the BLOB file argument as a BLOB handle, and %s is none",
              settings.blobFile);
  return false;
}

// Where the relay is, from -H. False (logged by the transport) for a
// setting that does not fit the URL buffers.
bool SetRelay(const RunSettings& settings) {
  if (settings.relayUrl[0] == '\0') return true;
  return SetRelayBaseURL(settings.relayUrl) == 0 && SetLoginRelayURL(settings.relayUrl) == 0;
}

// -a: the configured server and port are the login service's; it names
// the archive server of the environment and access name, which replaces
// them. False (the run ends with exit code 5) when it names none.
bool LookUpServer(RunSettings& settings) {
  char port[16];
  std::snprintf(port, sizeof port, "%d", static_cast<int32_t>(settings.port));
  QvCSHTTPInit();
  if (QvCSSetLoginServer(settings.serverName, port) == 0) {
    QvCSHTTPCleanup();
    LogMessage(0, "The login service's address %s [%s] was refused", settings.serverName, port);
    NoteFailure("the login service's address %s [%s] was refused", settings.serverName, port);
    return false;
  }
  ClearNotedFailure();
  const LookupTarget target = SplitLookupTarget(settings.lookupTarget);
  int32_t found = 0;
  const std::optional<std::string> name =
      QvCSFindServer(target.environment.c_str(), kArchiveServerType, target.access.c_str(), &found);
  QvCSClearLoginServer();
  QvCSHTTPCleanup();
  if (!name) {
    const int32_t status = QvCSGetLastError();
    LogMessage(1, "QvCSFindServer failed with %d", status);
    char text[32];
    QvCSStatusText(status, text, sizeof text);
    NoteCause(
        "the login service at %s [%s] named no archive server for environment %s, access %s "
        "(status %d, %s)",
        settings.serverName, port, target.environment.c_str(), target.access.c_str(), status, text);
    return false;
  }
  // A name the field cannot hold is refused, never cut.
  if (name->size() >= sizeof settings.serverName) {
    LogMessage(0, "The login service named a server of %zu characters: at most %zu are taken",
               name->size(), sizeof settings.serverName - 1);
    NoteFailure("the login service named a server of %zu characters", name->size());
    return false;
  }
  std::memcpy(settings.serverName, name->c_str(), name->size() + 1);
  settings.port = static_cast<uint32_t>(found);
  return true;
}

int32_t Run(int argc, const char* const argv[]) {
  RunSettings settings{};
  const int32_t parsed = ParseCommandLine(argc, argv, settings);
  if (logFileName) LogStartupBanner();
  if (parsed != 0) return parsed;
  if (!SettingsComplete(settings)) {
    quietFailure = true;
    NoteFailure("incomplete settings: %s", MissingSetting(settings));
    return kExitIncomplete;
  }
  if (!SetRelay(settings)) {
    NoteFailure("the relay URL (-H) does not fit its buffer");
    return kExitNoConnection;
  }
  if (!HandleGivenIsValid(settings)) return kExitBadHandle;
  if (settings.lookupTarget[0] != '\0' && !LookUpServer(settings)) return kExitNoConnection;
  return RunPasses(settings);
}

}  // namespace

int32_t RunOperation(QvCSConnection* connection, const RunSettings& settings, bool validate) {
  if (validate) return QvCSValidateTagFile(connection, settings.tagFile);
  if (settings.blobFile[0] == '@') {
    if (debugLevel != 0) LogMessage(0, "About to add document list");
    return AddDocList(connection, settings.tagFile, ListFileName(settings.blobFile),
                      static_cast<uint32_t>(settings.blobType) | kBLOBTypeContainerBit,
                      settings.rotation, settings.ftsFile, settings.source, settings.docCount,
                      settings.dFlag);
  }
  if (debugLevel > 1) LogMessage(0, "About to try adding document");
  const auto type = static_cast<uint32_t>(settings.blobType);
  if (connection->serverVersion >= kUniversalAddLevel && handleMode == 0) {
    const int32_t count = settings.blobFile[0] != '\0' ? 1 : 0;
    if (debugLevel > 1) {
      LogMessage(0, "Using universal add document");
      LogMessage(0, "Set BFNA[0] to %s", settings.blobFile);
      LogMessage(0, "Set BLOBCount=%d", count);
    }
    const char* const blobFiles[] = {settings.blobFile};
    return QvCSUniversalAddDocument(connection, settings.tagFile, blobFiles, count,
                                    settings.ftsFile, type, settings.source, settings.docNumber,
                                    settings.docCount, settings.dFlag);
  }
  if (settings.blobFile[0] != '\0' && connection->serverVersion == kFastAddLevel &&
      handleMode == 0) {
    if (debugLevel > 1) LogMessage(0, "Using QvCSFastAddDocumentByName");
    return QvCSFastAddDocumentByName(connection, settings.tagFile, settings.blobFile, type);
  }
  if (debugLevel > 1) LogMessage(0, "Using QvCSAddDocumentByName");
  return QvCSAddDocumentByName(connection, settings.tagFile,
                               settings.blobFile[0] != '\0' ? settings.blobFile : nullptr, type);
}

const char* ListFileName(const char* blobFile) {
  const char* name = blobFile + 1;
  return *name == ' ' ? name + 1 : name;
}

int32_t SorvenelMain(int argc, const char* const argv[]) {
  programName = "sorvenel";
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return PrintHelp();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return PrintVersion();
  quietFailure = false;
  ClearNotedFailure();
  const uint64_t linesBefore = WrittenLineCount();
  int32_t exitCode = 0;
  try {
    exitCode = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    exitCode = OutOfMemory();
  }
  // A failed run says why in one line: from -z 1 on always, and at the
  // default level when it would otherwise have left both streams empty.
  const bool failed = exitCode != 0 && exitCode != kExitUsage;
  const bool silent = WrittenLineCount() == linesBefore && !quietFailure;
  if (failed && (debugLevel != 0 || silent)) {
    LogMessage(0, "sorvenel failed with exit code %d: %s", exitCode,
               NotedFailure()[0] != '\0' ? NotedFailure() : "no reason was noted");
  }
  if (debugLevel != 0 || logFileName) LogMessage(0, "Finished, sorvenel returning %d", exitCode);
  return exitCode;
}

int32_t OutOfMemory() {
  programName = "sorvenel";
  ReportError("Insufficient memory");
  NoteFailure("the run ran out of memory");
  return kExitNoMemory;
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
