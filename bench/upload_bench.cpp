// One 256 MiB file stored through the relay in the reference archive server
// at level 265 (the universal add), beside curl posting the very request
// body the tool sends for it to the same relay and server, in one run:
//
//   Upload/SideBySide   each iteration runs `sorvenel` (a session given with
//                       -k, so the run is connect + universal add) and then
//                       `curl --data-binary @body` with the prepared body.
//                       The benchmark's time is the tool's; the counters
//                       give both wall times, their ratio, and the tool's
//                       peak resident memory (ru_maxrss of the child) against
//                       the file size.
//
// The services run as child processes on free loopback ports; their store
// and the files live in a temporary directory removed at the end, in
// memory (/dev/shm) where there is one: the run measures the tool, the
// relay and the server, not how fast the disk takes the stored BLOBs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "platform/byte_order.h"
#include "protocol/entry_layout.h"
#include "protocol/scramble.h"
#include "transport/conversation.h"
#include "transport/json_body.h"

namespace {

constexpr std::size_t kFileBytes = std::size_t{256} << 20;
constexpr int32_t kLevel = 265;

struct World {
  World() {
    dir = BenchDirectory("sorvenel-upload-bench");
    std::ofstream(File("server.ini")) << "[users]\nbench = secret\n";
    std::ofstream(File("doc.tag"), std::ios::binary) << "Name:Benchmark\r\nSize:256 MiB\r\n";
    {
      std::vector<uint64_t> words(kFileBytes / 8);
      std::mt19937_64 random(42);
      for (uint64_t& word : words) word = random();
      std::ofstream(File("big.pdf"), std::ios::binary)
          .write(reinterpret_cast<const char*>(words.data()),
                 static_cast<std::streamsize>(kFileBytes));
    }
    server = Spawn({QVCS_ARCHIVE_SERVER_PATH, "--port", "0", "--level", std::to_string(kLevel),
                    "--config", File("server.ini"), "--store", File("store.db")},
                   File("server.out"));
    relay = Spawn({QVCS_RELAY_PATH, "--port", "0", "--max-body", "1G", "--log-level", "error"},
                  File("relay.out"));
    serverPort = WaitForPort(File("server.out"));
    relayPort = WaitForPort(File("relay.out"));
    url = "http://127.0.0.1:" + std::to_string(relayPort);
    Measure({SORVENEL_PATH, "-H", url, "-s", "127.0.0.1", "-o", std::to_string(serverPort), "-u",
             "bench", "-p", "secret", "-w"},
            File("key.out"));
    const std::string key = ReadFile(File("key.out"));
    sessionKey = key.rfind("KEY:", 0) == 0 ? std::strtoul(key.c_str() + 4, nullptr, 10) : 0;
    WriteBody();
  }
  ~World() { StopServices({relay, server}, dir); }

  std::string File(const char* name) const { return (dir / name).string(); }

  // The body the tool posts for the universal add: the session key, the
  // message header and the entry, built as the tool builds them.
  void WriteBody() {
    const std::string tag = ReadFile(File("doc.tag"));
    UniversalAddLayout layout;
    layout.blobType = 8;
    layout.blobSizes = {static_cast<int64_t>(kFileBytes)};
    layout.hasTag = true;
    layout.tagSize = static_cast<int64_t>(tag.size());
    std::vector<uint8_t> entry(static_cast<std::size_t>(UniversalAddEntryLength(layout)));
    WriteUniversalAddWords(entry.data(), layout);
    uint8_t* at = entry.data() + UniversalAddWordsSize(layout);
    std::ifstream(File("big.pdf"), std::ios::binary)
        .read(reinterpret_cast<char*>(at), static_cast<std::streamsize>(kFileBytes));
    QvCSScramble(at, kFileBytes, kEntryKey);
    at += kFileBytes;
    std::copy(tag.begin(), tag.end(), at);
    QvCSScramble(at, tag.size(), kEntryKey);

    RelayChannel channel;
    std::vector<uint8_t> header(8);
    StoreLE32(header.data(), kUniversalAddMessage);
    StoreLE32(header.data() + 4, 1);
    ConversationAddInteger(&channel, static_cast<int32_t>(sessionKey));
    ConversationAddData(&channel, std::move(header));
    ConversationAddData(&channel, std::move(entry));
    const std::optional<RequestBody> body =
        BuildJSONConversation(&channel, "VeZevedod", "127.0.0.1", serverPort, "H H");
    ConversationClear(&channel);
    if (body) {
      std::ofstream(File("body.json"), std::ios::binary)
          .write(body->data(), static_cast<std::streamsize>(body->length));
      bodyBytes = body->length;
    }
  }

  std::filesystem::path dir;
  pid_t server = -1;
  pid_t relay = -1;
  int serverPort = 0;
  int relayPort = 0;
  std::string url;
  unsigned long sessionKey = 0;
  std::size_t bodyBytes = 0;
};

void BM_Upload_SideBySide(benchmark::State& state) {
  World world;
  if (world.serverPort == 0 || world.relayPort == 0 || world.sessionKey == 0 ||
      world.bodyBytes == 0) {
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
                                         "-k",
                                         std::to_string(world.sessionKey),
                                         "-t",
                                         world.File("doc.tag"),
                                         "-b",
                                         world.File("big.pdf"),
                                         "-y",
                                         "PDF"};
  const std::vector<std::string> curl = {"/usr/bin/curl",
                                         "-s",
                                         "-f",
                                         "-o",
                                         "/dev/null",
                                         "-H",
                                         "Content-Type: application/json",
                                         "--data-binary",
                                         "@" + world.File("body.json"),
                                         world.url + "/archive"};
  double toolSeconds = 0;
  double curlSeconds = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    // Alternately first, so that neither gains from the other's traces in
    // the page cache or the services' memory.
    const bool toolFirst = state.iterations() % 2 == 0;
    const Outcome first = Measure(toolFirst ? tool : curl, world.File("first.out"));
    const Outcome second = Measure(toolFirst ? curl : tool, world.File("second.out"));
    const Outcome& byTool = toolFirst ? first : second;
    const Outcome& byCurl = toolFirst ? second : first;
    if (byTool.seconds < 0 || byCurl.seconds < 0) {
      state.SkipWithError("an upload failed");
      return;
    }
    state.SetIterationTime(byTool.seconds);
    toolSeconds += byTool.seconds;
    curlSeconds += byCurl.seconds;
    peak = std::max(peak, byTool.peak);
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["file_MiB"] = static_cast<double>(kFileBytes) / (1 << 20);
  state.counters["body_MiB"] = static_cast<double>(world.bodyBytes) / (1 << 20);
  state.counters["tool_s"] = toolSeconds / n;
  state.counters["curl_s"] = curlSeconds / n;
  state.counters["time_ratio"] = toolSeconds / curlSeconds;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_per_file"] = static_cast<double>(peak) / static_cast<double>(kFileBytes);
}
BENCHMARK(BM_Upload_SideBySide)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
