// qvcs-archive-server: see docs/qvcs-archive-server.8.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/logging/settings.h"
#include "archive_server.h"
#include "archive_store.h"
#include "platform/service_process.h"
#include "server_config.h"

namespace {

using qvcs::archive_server::ArchiveServer;
using qvcs::archive_server::ArchiveStore;
using qvcs::archive_server::ParseServerOptions;
using qvcs::archive_server::ServerConfig;
using qvcs::archive_server::ServerOptionsResult;
using qvcs::archive_server::ServerUsage;

}  // namespace

int main(int argc, char** argv) {
  ServerConfig config;
  std::string error;
  // Help prints the usage and exits 0; a usage error prints the message and the usage to stderr
  // and exits 2; only kRun goes on.
  switch (ParseServerOptions(argc, argv, &config, &error)) {
    case ServerOptionsResult::kHelp: std::fputs(ServerUsage(), stdout); return 0;
    case ServerOptionsResult::kUsageError:
      std::fprintf(stderr, "qvcs-archive-server: %s\n%s", error.c_str(), ServerUsage());
      return 2;
    case ServerOptionsResult::kRun: break;
  }
  programName = "qvcs-archive-server";

  // The offline modes open the store file, do one thing and exit without opening ports: 1 on
  // failure, 0 otherwise. A BLOB export wins over a tag export, and the dump runs only when
  // neither is asked for.
  if (config.dump || config.exportBLOB || config.exportTag) {
    std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(config.storeFile, &error);
    bool done = store != nullptr;
    if (done && config.exportBLOB) {
      done = store->ExportBLOB(config.exportBLOB->first, config.exportBLOB->second, &error);
    } else if (done && config.exportTag) {
      done = store->ExportTag(config.exportTag->first, config.exportTag->second, &error);
    } else if (done) {
      store->Dump(stdout);
    }
    if (!done) {
      std::fprintf(stderr, "qvcs-archive-server: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  // SIGTERM and SIGINT are taken by the accept loop between accepts.
  const sigset_t stopSignals = BlockStopSignals();

  // The address and log level are copied because config is moved into the server on the next line.
  const std::string address = config.address;
  const qvcs::LogLevel logLevel = config.logLevel;
  ArchiveServer server(std::move(config));
  if (server.Open(&error) != 0) {
    std::fprintf(stderr, "qvcs-archive-server: %s\n", error.c_str());
    return 1;
  }
  PrintListening("qvcs-archive-server", address, server.port());
  // A negative login port means no login service was opened.
  if (server.loginPort() >= 0) {
    PrintListening("qvcs-archive-server login service", address, server.loginPort());
  }

  server.Run([&] {
    const timespec none{0, 0};
    // A zero timeout makes this a poll: sigtimedwait returns -1 when no stop signal is pending, so
    // only a taken signal stops the server.
    const int signal = sigtimedwait(&stopSignals, nullptr, &none);
    if (signal > 0) {
      qvcs::ServiceLog("qvcs-archive-server", logLevel, qvcs::LogLevel::kInfo,
                       "stopping on signal %d", signal);
      server.Stop();
    }
  });
  return 0;
}
