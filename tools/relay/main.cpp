// qvcs-relay: see docs/qvcs-relay.8.
#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "platform/service_process.h"
#include "relay_config.h"
#include "relay_log.h"
#include "relay_service.h"

namespace {

using qvcs::relay::LogLevel;
using qvcs::relay::OptionsResult;
using qvcs::relay::ParseRelayOptions;
using qvcs::relay::RelayConfig;
using qvcs::relay::RelayLog;
using qvcs::relay::RelayService;
using qvcs::relay::RelayUsage;

}  // namespace

int main(int argc, char** argv) {
  RelayConfig config;
  std::string error;
  switch (ParseRelayOptions(argc, argv, &config, &error)) {
    case OptionsResult::kHelp: std::fputs(RelayUsage(), stdout); return 0;
    case OptionsResult::kUsageError:
      std::fprintf(stderr, "qvcs-relay: %s\n%s", error.c_str(), RelayUsage());
      return 2;
    case OptionsResult::kRun: break;
  }

  qvcs::relay::TlsContext tls;
  if (!config.tls.certificate.empty() && tls.Load(config.tls, &error) != 0) {
    std::fprintf(stderr, "qvcs-relay: %s\n", error.c_str());
    return 2;
  }
  if (tls.get() == nullptr && !qvcs::relay::IsLoopbackAddress(config.address)) {
    RelayLog(config.logLevel, LogLevel::kError,
             "warning: listening on %s without TLS: requests and passwords cross the network "
             "in clear text",
             config.address.c_str());
  }

  // Request bodies and answers of many megabytes come and go: served from
  // mappings of their own, they go back to the system when freed instead
  // of staying in the heap (a fixed threshold also keeps the allocator from
  // raising it after each large free).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const uint64_t descriptors = qvcs::relay::RaiseDescriptorLimit();
  RelayLog(config.logLevel, LogLevel::kDebug, "descriptor limit %llu",
           static_cast<unsigned long long>(descriptors));

  // SIGTERM and SIGINT are taken by one waiting thread.
  const sigset_t stopSignals = BlockStopSignals();

  RelayService service(config, tls.get() != nullptr ? &tls : nullptr);
  if (service.Bind() != 0) return 1;
  PrintListening("qvcs-relay", config.address, service.port());

  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    const timespec poll{0, 200 * 1000 * 1000};
    while (!ended.load()) {
      const int signal = sigtimedwait(&stopSignals, nullptr, &poll);
      if (signal > 0) {
        RelayLog(config.logLevel, LogLevel::kInfo, "stopping on signal %d", signal);
        service.Stop();
        return;
      }
    }
  });
  const int32_t served = service.Run();
  ended.store(true);
  waiter.join();
  return served == 0 ? 0 : 1;
}
