#include "app/run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "app/logging/log.h"
#include "app/logging/settings.h"
#include "app/options.h"
#include "archive/add_document.h"
#include "archive/blob_types.h"
#include "archive/failed_entry.h"
#include "archive/logon.h"
#include "archive/tag_validation.h"
#include "protocol/connection.h"
#include "protocol/wire.h"
#include "transport/relay_url.h"

namespace {

constexpr char kUnknownTypeReason[] = "BLOB type of unknown so document not added";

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
  if (settings.sid[0] != '\0') return QvCSArchiveSIDLogon(connection, settings.sid);
  return QvCSArchiveLogon(connection, settings.userName, settings.password);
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
    QvCSDisconnect(std::move(connection));
    *exitCode = kExitNoFTS;
    return true;
  }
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

  const uint32_t type = QvCSGetBLOBTypeFromName(connection.get(), TypeName(settings));
  if (type == kBLOBTypeNotSent) {
    // The type request could not be sent (the transport has said why): no
    // type is known, and -1 must not be taken for one.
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
    // Logged off also when the session came with -k.
    LogoffAndDisconnect(std::move(connection));
    *exitCode = kExitUnknownType;
    return true;
  }
  if (debugLevel != 0) LogMessage(0, "BLOBType=%d", settings.blobType);

  *status = RunOperation(connection.get(), settings, validate);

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
  for (int32_t passesLeft = retryCount;; --passesLeft) {
    int32_t exitCode = 0;
    if (RunPass(settings, validate, &exitCode, &status)) return exitCode;
    if (status >= 0 || passesLeft <= 0) break;
    validate = true;
    rememberedStatus = status;
  }
  return ExitCodeForStatus(status, rememberedStatus);
}

// Where the relay is, from -H. False (logged by the transport) for a
// setting that does not fit the URL buffers.
bool SetRelay(const RunSettings& settings) {
  if (settings.relayUrl[0] == '\0') return true;
  return SetRelayBaseURL(settings.relayUrl) == 0 && SetLoginRelayURL(settings.relayUrl) == 0;
}

int32_t Run(int argc, const char* const argv[]) {
  RunSettings settings{};
  const int32_t parsed = ParseCommandLine(argc, argv, settings);
  if (logFileName) LogStartupBanner();
  if (parsed != 0) return parsed;
  if (!SettingsComplete(settings)) return kExitIncomplete;
  if (!SetRelay(settings)) return kExitNoConnection;
  if (settings.lookupTarget[0] != '\0') {
    // Without a login client the server cannot be looked up; a run that
    // asked for it must not go on against the configured name.
    LogMessage(0, "The server lookup through the login service is not available in this build");
    return kExitNoConnection;
  }
  return RunPasses(settings);
}

}  // namespace

int32_t RunOperation(QvCSConnection* connection, const RunSettings& settings, bool validate) {
  if (validate) return QvCSValidateTagFile(connection, settings.tagFile);
  if (settings.blobFile[0] == '@') {
    // A list name must never be taken for the name of a file to store.
    if (debugLevel != 0) LogMessage(0, "About to add document list");
    ReportError("Document lists are not available in this build: list %s not stored",
                ListFileName(settings.blobFile));
    return kStatusNoDocumentLists;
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
