// Load: 64 sorvenel runs at once, each storing 16 documents one after
// another (one run per document), through one qvcs-relay to one
// qvcs-archive-server, both with their default settings. Checks that no
// run failed and that every document's BLOB is in the store byte for byte,
// and reports the throughput and both services' peak memory. Exits 1 when
// a run failed or a BLOB differs.
//
//   bench_load [RUNS-AT-ONCE [DOCUMENTS-PER-RUNNER [BYTES]]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

// The bytes of document `d` of runner `r`: different for every document.
std::string DocumentBytes(int r, int d, std::size_t size) {
  std::string bytes(size, '\0');
  // The added 1 keeps the seed nonzero for runner 0, document 0; r = 1, d = 0 seeds 7920.
  unsigned state = static_cast<unsigned>(r * 7919 + d * 104729 + 1);
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // Each byte takes bits 16 to 23 of the new state, as the cast to char keeps only the low eight
    // bits of the shifted value.
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int runners = argc > 1 ? std::atoi(argv[1]) : 64;
  const int documents = argc > 2 ? std::atoi(argv[2]) : 16;
  const std::size_t size = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 16384;
  TempDir dir;
  // One user, whose name and password every run passes with -u and -p.
  dir.Write("server.ini", "[users]\nalice = secret\n");
  dir.Write("doc.tag", "Name:Load\r\nDate:2024-01-02\r\n");
  // All documents are written before the services start, and the check at the end regenerates the
  // expected bytes instead of reading these files back.
  for (int r = 0; r < runners; ++r) {
    for (int d = 0; d < documents; ++d) {
      dir.Write("doc-" + std::to_string(r) + "-" + std::to_string(d), DocumentBytes(r, d, size));
    }
  }

  ChildProcess server;
  ChildProcess relay;
  // Port 0 lets each service choose its own port, which ListeningPort then reports; 0 from it
  // counts as a failed start.
  if (!server.Start({QVCS_ARCHIVE_SERVER_PATH, "--port", "0", "--config", dir.File("server.ini"),
                     "--store", dir.File("store.db"), "--key-file", dir.File("keys")}) ||
      !relay.Start({QVCS_RELAY_PATH, "--port", "0"})) {
    std::fprintf(stderr, "cannot start the services\n");
    return 1;
  }
  const int serverPort = ListeningPort(server);
  const int relayPort = ListeningPort(relay);
  if (serverPort == 0 || relayPort == 0) {
    std::fprintf(stderr, "the services did not start\n");
    return 1;
  }

  // handles[r * documents + d]: the handle the run printed, or 0.
  std::vector<unsigned long> handles(static_cast<std::size_t>(runners * documents), 0);
  std::vector<double> seconds(handles.size(), 0);
  std::atomic<int> failed{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int r = 0; r < runners; ++r) {
    // r is copied because the loop moves on; each thread writes only slots r * documents + d of
    // handles and seconds, so they need no lock.
    threads.emplace_back([&, r] {
      for (int d = 0; d < documents; ++d) {
        const std::size_t i = static_cast<std::size_t>(r * documents + d);
        const auto runStarted = std::chrono::steady_clock::now();
        const ChildRun run =
            RunChild({SORVENEL_PATH, "-H", "http://127.0.0.1:" + std::to_string(relayPort), "-s",
                      "127.0.0.1", "-o", std::to_string(serverPort), "-u", "alice", "-p", "secret",
                      "-t", dir.File("doc.tag"), "-b",
                      dir.File("doc-" + std::to_string(r) + "-" + std::to_string(d)), "-y", "PDF"},
                     ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir.File("absent.ini")}),
                     "", std::chrono::seconds(120));
        seconds[i] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - runStarted).count();
        // A run counts only when it exits 0 and its output begins with BLOBHandle:, tested with
        // rfind at position 0.
        if (run.status.code != 0 || run.out.rfind("BLOBHandle:", 0) != 0) {
          // The post-increment lets only the first five failures print while every failure is
          // still counted.
          if (failed++ < 5) {
            std::fprintf(stderr, "run %d/%d failed (%d): %s%s", r, d, run.status.code,
                         run.out.c_str(), run.err.c_str());
          }
          continue;
        }
        // The 11 skipped characters are the BLOBHandle: prefix; the number after it is parsed as
        // decimal.
        handles[i] = std::strtoul(run.out.c_str() + 11, nullptr, 10);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Peak memory is taken before the services are stopped, after all runs have ended.
  const int64_t serverPeak = ProcessMemory(server.pid(), "VmHWM") / 1024;
  const int64_t relayPeak = ProcessMemory(relay.pid(), "VmHWM") / 1024;
  relay.Signal(SIGTERM);
  server.Signal(SIGTERM);
  // Both services are waited for, so the exports below open the store only after the server has
  // exited or 30 s have passed.
  relay.Wait(std::chrono::seconds(30));
  server.Wait(std::chrono::seconds(30));

  int differing = 0;
  for (int r = 0; r < runners; ++r) {
    for (int d = 0; d < documents; ++d) {
      const unsigned long handle = handles[static_cast<std::size_t>(r * documents + d)];
      if (handle == 0) continue;
      const std::string file = dir.File("exported");
      const ChildRun exported = RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", dir.File("store.db"),
                                          "--export-blob", std::to_string(handle), file});
      if (exported.status.code != 0 || ReadWholeFile(file) != DocumentBytes(r, d, size)) {
        ++differing;
      }
    }
  }

  // Sorting lets the percentiles be read by index. Example: with 1024 runs, the median is
  // seconds[512], p99 is seconds[1013] from 1024 * 99 / 100 rounded down, and the longest is
  // seconds[1023].
  std::sort(seconds.begin(), seconds.end());
  // Failed runs are counted too, so documents/s divides every run made by the wall time.
  const std::size_t total = handles.size();
  std::printf("%d runs at once x %d documents of %zu bytes: %zu runs in %.2f s, %.1f documents/s\n",
              runners, documents, size, total, wall, static_cast<double>(total) / wall);
  std::printf("run time: median %.3f s, p99 %.3f s, longest %.3f s\n", seconds[total / 2],
              seconds[total * 99 / 100], seconds[total - 1]);
  std::printf("peak memory: relay %lld KiB, archive server %lld KiB\n",
              static_cast<long long>(relayPeak), static_cast<long long>(serverPeak));
  std::printf("failed runs: %d, stored BLOBs that differ: %d\n", failed.load(), differing);
  return failed == 0 && differing == 0 ? 0 : 1;
}
