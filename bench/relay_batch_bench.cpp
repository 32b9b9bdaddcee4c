// A nightly batch through the relay: sequential full runs of sorvenel
// (connect, logon, add of a 10 KiB file, logoff) through qvcs-relay to
// qvcs-archive-server, all three programs with their default settings,
// set against the same batch with the server's connection limit raised
// (where connections left behind by finished runs could not slow anything).
//
//   Batch/ServerDefaults     the server takes 64 connections at once
//   Batch/ServerLimitRaised  the server takes 4,096
//
// Counters: the runs made, the batch's seconds, the slowest run. The number
// of runs is 1,000, or RELAY_BATCH_RUNS from the environment.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

int Runs() {
  const char* text = std::getenv("RELAY_BATCH_RUNS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000;
}

void Batch(benchmark::State& state, bool limitRaised) {
  TempDir dir;
  dir.Write("server.ini", "[users]\nalice = secret\n");
  dir.Write("doc.pdf", std::string(10 * 1024, 'x'));
  dir.Write("doc.tag", "Name:Invoice 42\r\n");
  std::vector<std::string> serverArgs = {QVCS_ARCHIVE_SERVER_PATH,
                                         "--port",
                                         "0",
                                         "--config",
                                         dir.File("server.ini"),
                                         "--store",
                                         dir.File("store.db"),
                                         "--key-file",
                                         dir.File("keys")};
  if (limitRaised) serverArgs.insert(serverArgs.end(), {"--max-connections", "4096"});
  ChildProcess server;
  ChildProcess relay;
  if (!server.Start(serverArgs) || !relay.Start({QVCS_RELAY_PATH, "--port", "0"})) {
    state.SkipWithError("services did not start");
    return;
  }
  const int serverPort = ListeningPort(server);
  const int relayPort = ListeningPort(relay);
  if (serverPort == 0 || relayPort == 0) {
    state.SkipWithError("services did not listen");
    return;
  }
  const std::vector<std::string> argv = {SORVENEL_PATH,
                                         "-H",
                                         "http://127.0.0.1:" + std::to_string(relayPort),
                                         "-s",
                                         "127.0.0.1",
                                         "-o",
                                         std::to_string(serverPort),
                                         "-u",
                                         "alice",
                                         "-p",
                                         "secret",
                                         "-t",
                                         "doc.tag",
                                         "-b",
                                         "doc.pdf"};
  const auto environment =
      ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir.File("absent.ini")});
  const int runs = Runs();
  double worst = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto batchStarted = Clock::now();
    for (int i = 0; i < runs; ++i) {
      const auto started = Clock::now();
      const ChildRun run = RunChild(argv, environment, dir.path().string());
      worst = std::max(worst,
                       std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (!run.status.exited || run.status.code != 0) {
        state.SkipWithError(("run failed: " + run.err).c_str());
        break;
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - batchStarted).count();
  }
  relay.Signal(SIGTERM);
  server.Signal(SIGTERM);
  relay.Wait(std::chrono::seconds(30));
  server.Wait(std::chrono::seconds(30));
  state.counters["runs"] = runs;
  state.counters["batch_s"] = seconds;
  state.counters["worst_run_ms"] = worst;
}

void BM_Batch_ServerDefaults(benchmark::State& state) { Batch(state, false); }
void BM_Batch_ServerLimitRaised(benchmark::State& state) { Batch(state, true); }

BENCHMARK(BM_Batch_ServerDefaults)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Batch_ServerLimitRaised)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
