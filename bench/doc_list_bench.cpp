// A document list of 1,000 files of 4 KiB stored through the relay in the
// reference archive server at level 263 (entry by entry: 1,000 uploads,
// one container, one document), beside the same number of the smallest
// exchanges the protocol has, in one run:
//
//   DocList/SideBySide  each iteration runs `sorvenel` on the list and, in
//                       this process, as many connect requests (message 1,
//                       nothing but its header) through the same relay to
//                       the same server as the list run makes exchanges
//                       (connect, logon, 1,000 uploads, container,
//                       document, logoff), each a POST of its own as the
//                       tool makes them. The benchmark's time is the
//                       tool's; the counters give both wall times and their
//                       ratio, the target being at most 1.5, and the CPU
//                       time the client (the tool, or this process), the
//                       relay and the server spent in each.
//
// The services run as child processes on free loopback ports; their store
// and the files live in a temporary directory removed at the end, in
// memory (/dev/shm) where there is one.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_processes.h"
#include "protocol/connection.h"
#include "protocol/wire.h"
#include "transport/relay_url.h"

namespace {

constexpr int kFiles = 1000;
constexpr std::size_t kFileBytes = 4096;
constexpr int32_t kLevel = 263;
// The exchanges of the list run: connect, logon, the uploads, the
// container, the document and the logoff.
constexpr int kExchanges = kFiles + 5;

struct World {
  World() {
    dir = BenchDirectory("sorvenel-doclist-bench");
    std::ofstream(File("server.ini")) << "[users]\nbench = secret\n";
    std::ofstream(File("doc.tag"), std::ios::binary) << "Name:Benchmark\r\nPages:1000\r\n";
    std::ofstream list(File("list.txt"), std::ios::binary);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = File(("page" + std::to_string(i) + ".tif").c_str());
      std::ofstream(name, std::ios::binary)
          << std::string(kFileBytes, static_cast<char>('a' + i % 26));
      list << name << "\r\n";
    }
    list.close();
    server = Spawn({QVCS_ARCHIVE_SERVER_PATH, "--port", "0", "--level", std::to_string(kLevel),
                    "--config", File("server.ini"), "--store", File("store.db")},
                   File("server.out"));
    relay = Spawn({QVCS_RELAY_PATH, "--port", "0", "--log-level", "error"}, File("relay.out"));
    serverPort = WaitForPort(File("server.out"));
    relayPort = WaitForPort(File("relay.out"));
    url = "http://127.0.0.1:" + std::to_string(relayPort);
  }
  ~World() { StopServices({relay, server}, dir); }

  std::string File(const char* name) const { return (dir / name).string(); }

  std::filesystem::path dir;
  pid_t server = -1;
  pid_t relay = -1;
  int serverPort = 0;
  int relayPort = 0;
  std::string url;
};

// The CPU time (user and system) process `pid` has used so far, in seconds.
double CPUSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name in parentheses: state is the 3rd field,
  // utime and stime the 14th and 15th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU time the server and the relay used while `run` ran.
struct ServicesTime {
  double server = 0;
  double relay = 0;
};

template <typename Run>
void AddServicesCPU(const World& world, ServicesTime* time, Run&& run) {
  const double server = CPUSeconds(world.server);
  const double relay = CPUSeconds(world.relay);
  run();
  time->server += CPUSeconds(world.server) - server;
  time->relay += CPUSeconds(world.relay) - relay;
}

// `count` connect requests on one connection (one relay conversation, as
// the tool's run has): the wall time in seconds, negative on a failure,
// and the CPU time this process spent on them.
Outcome ConnectRequests(const World& world, int count) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<QvCSConnection> connection = QvCSConnect("127.0.0.1", world.serverPort);
  if (!connection) return {};
  for (int i = 1; i < count; ++i) {
    QvCSHeader header;
    if (QvCSStartRequest(connection.get(), kConnectMessage, 0) != 0 ||
        QvCSExchange(connection.get(), "H") != 0 ||
        QvCSReadHeader(connection.get(), &header) != 0) {
      return {};
    }
  }
  QvCSDisconnect(std::move(connection));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  return {took.count(), 0, CPUSecondsOf(after) - CPUSecondsOf(before)};
}

void BM_DocList_SideBySide(benchmark::State& state) {
  World world;
  if (world.serverPort == 0 || world.relayPort == 0 || SetRelayBaseURL(world.url.c_str()) != 0) {
    state.SkipWithError("services not started");
    return;
  }
  const std::vector<std::string> tool = {SORVENEL_PATH,
                                         "-H",
                                         world.url,
                                         "-s",
                                         "127.0.0.1",
                                         "-o",
                                         std::to_string(world.serverPort),
                                         "-u",
                                         "bench",
                                         "-p",
                                         "secret",
                                         "-t",
                                         world.File("doc.tag"),
                                         "-b",
                                         "@" + world.File("list.txt"),
                                         "-y",
                                         "TIF"};
  Outcome toolTotal{0, 0, 0};
  Outcome floorTotal{0, 0, 0};
  ServicesTime toolServices;
  ServicesTime floorServices;
  for (auto _ : state) {
    // Alternately first, so that neither gains from the other's traces.
    const bool toolFirst = state.iterations() % 2 == 0;
    Outcome floor;
    Outcome byTool;
    const auto runFloor = [&] {
      AddServicesCPU(world, &floorServices, [&] { floor = ConnectRequests(world, kExchanges); });
    };
    if (!toolFirst) runFloor();
    AddServicesCPU(world, &toolServices, [&] { byTool = Measure(tool, world.File("tool.out")); });
    if (toolFirst) runFloor();
    if (byTool.seconds < 0 || floor.seconds < 0 ||
        ReadFile(world.File("tool.out")).find("Successfully added BLOB Container") ==
            std::string::npos) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(byTool.seconds);
    toolTotal.seconds += byTool.seconds;
    toolTotal.cpu += byTool.cpu;
    floorTotal.seconds += floor.seconds;
    floorTotal.cpu += floor.cpu;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["exchanges"] = kExchanges;
  state.counters["tool_s"] = toolTotal.seconds / n;
  state.counters["floor_s"] = floorTotal.seconds / n;
  state.counters["time_ratio"] = toolTotal.seconds / floorTotal.seconds;
  // Where the difference goes: the CPU time of the client (the tool, or
  // this process for the floor), the relay and the server in each part.
  state.counters["client_cpu_tool_s"] = toolTotal.cpu / n;
  state.counters["client_cpu_floor_s"] = floorTotal.cpu / n;
  state.counters["server_cpu_tool_s"] = toolServices.server / n;
  state.counters["server_cpu_floor_s"] = floorServices.server / n;
  state.counters["relay_cpu_tool_s"] = toolServices.relay / n;
  state.counters["relay_cpu_floor_s"] = floorServices.relay / n;
}
BENCHMARK(BM_DocList_SideBySide)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
