// The reference archive server under load, side by side in one run:
//
//   SmallDocuments/full, SmallDocuments/off
//       10,000 uploads of 10 KiB straight to the server over one
//       connection, with commits flushed to the disk (--sync full, the
//       default) and without (--sync off). Counters: the cost per document
//       over the first 1,000 and the last 1,000, and their ratio (flat:
//       about 1). Run both to compare durable commits with unflushed ones.
//
//   EndToEnd256/full, EndToEnd256/off
//       One 256 MiB file stored by `sorvenel` through `qvcs-relay` into the
//       server (commits flushed, and not), beside a plain loopback TCP copy
//       of the same bytes. Counters: both wall times and their ratio, the server's
//       peak memory growth (VmHWM after, less VmRSS before) and the tool's
//       peak resident memory against the file.
//
// The services run as child processes on free loopback ports; the store
// is on the disk (the temporary directory), since flushing is what is
// measured; everything is removed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "support/wire_bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take fewer bytes than asked. MSG_NOSIGNAL makes a closed peer show up as
// a failed send rather than a SIGPIPE that would end the benchmark. Returns false on an error or
// on a zero-byte send.
bool SendAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Receives until exactly `count` bytes have arrived. Returns false on an error, or when the peer
// closes (recv returns 0) before all of them came.
bool ReadAll(int fd, char* out, std::size_t count) {
  while (count > 0) {
    const ssize_t n = recv(fd, out, count, 0);
    if (n <= 0) return false;
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Runs the archive server as a child process, with a one-user config and its store inside `dir_`.
// Destruction stops the server and deletes the directory.
struct Server {
  Server(const std::filesystem::path& dir, const std::string& sync) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::ofstream(File("server.ini")) << "[users]\nbench = secret\n";
    // Port 0 lets the server pick a free port. WaitForPort reads it back from the server's output
    // file, and `port` stays 0 if no port appears in time.
    pid = Spawn({QVCS_ARCHIVE_SERVER_PATH, "--port", "0", "--config", File("server.ini"), "--store",
                 File("store.db"), "--sync", sync, "--log-level", "none"},
                File("server.out"));
    port = WaitForPort(File("server.out"));
  }
  // The child is signalled and then reaped before its directory is removed, so its store is no
  // longer open while it is deleted.
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string File(const char* name) const { return (dir_ / name).string(); }

  // A session key of user bench, or 0.
  uint32_t LogOn() const {
    // LogOn uses its own connection, closed before it returns. Callers then open a fresh
    // connection for the session.
    const int fd = Connect(port);
    std::string field(kPasswordFieldSize, '\0');
    const PasswordField scrambled = ScrambledPasswordField("secret");
    field.assign(scrambled.begin(), scrambled.end());
    // Key 0 goes in front because no session exists yet. The name length is 6: five characters
    // plus the trailing NUL.
    const std::string request =
        Int(0) + Int(kLogonMessage) + Int(6) + std::string("bench\0", 6) + field;
    char reply[12];
    const bool ok =
        fd >= 0 && SendAll(fd, request.data(), request.size()) && ReadAll(fd, reply, sizeof reply);
    if (fd >= 0) close(fd);
    // Returns the 32-bit little-endian word at byte 8 of the 12-byte reply. Returns 0 if
    // connecting, sending or reading failed.
    return ok ? LoadLE32(reinterpret_cast<const uint8_t*>(reply) + 8) : 0;
  }

  std::filesystem::path dir_;
  pid_t pid = -1;
  int port = 0;
};

// The process id in the name keeps concurrent runs from sharing a store.
std::filesystem::path WorkDirectory(const char* what) {
  return std::filesystem::temp_directory_path() /
         ("sorvenel-server-bench-" + std::string(what) + "-" + std::to_string(getpid()));
}

// Each iteration starts a fresh server, so every run begins with an empty store.
void BM_SmallDocuments(benchmark::State& state, const char* sync) {
  constexpr int kDocuments = 10000;
  constexpr int kWindow = 1000;
  // 10 << 10 = 10,240 bytes per document.
  constexpr std::size_t kBytes = 10 << 10;
  for (auto _ : state) {
    Server server(WorkDirectory(sync), sync);
    const uint32_t key = server.LogOn();
    const int fd = key != 0 ? Connect(server.port) : -1;
    if (fd < 0) {
      state.SkipWithError("server not started");
      return;
    }
    std::string payload(kBytes, '\0');
    // The fixed seed gives the same payload in every run. A single request, built once, is sent
    // for all 10,000 uploads.
    std::mt19937 random(7);
    for (char& c : payload) c = static_cast<char>(random());
    const std::string request = Int(key) + Int(kAddBLOBMessage) + Int(5) +
                                std::string("BLOB\0", 5) + Int(0) + Int(0) + Int(8) +
                                Int(static_cast<int64_t>(kBytes)) + payload;
    std::vector<Clock::time_point> marks;
    marks.push_back(Clock::now());
    // Each reply is read as 32 bytes. The word at byte 24 must equal kStatusLoggedOn, or the run
    // is skipped.
    char answer[32];
    for (int i = 1; i <= kDocuments; ++i) {
      if (!SendAll(fd, request.data(), request.size()) || !ReadAll(fd, answer, sizeof answer) ||
          LoadLE32(reinterpret_cast<const uint8_t*>(answer) + 24) != kStatusLoggedOn) {
        state.SkipWithError("an upload failed");
        close(fd);
        return;
      }
      // A time mark is taken after uploads 1,000, 2,000, ... 10,000. Together with the start mark,
      // `marks` ends with 11 entries.
      if (i % kWindow == 0) marks.push_back(Clock::now());
    }
    close(fd);
    // Returns microseconds per document over one window: the span between marks w and w+1, divided
    // by 1,000. Window 0 is the first 1,000 uploads, and marks.size() - 2 = 9 is the last.
    const auto perDocument = [&](std::size_t window) {
      const std::chrono::duration<double, std::micro> took = marks[window + 1] - marks[window];
      return took.count() / kWindow;
    };
    const std::chrono::duration<double> all = marks.back() - marks.front();
    // The iteration time covers the uploads only. Server start and logon happen before the first
    // mark.
    state.SetIterationTime(all.count());
    state.counters["first1k_us_per_doc"] = perDocument(0);
    state.counters["last1k_us_per_doc"] = perDocument(marks.size() - 2);
    state.counters["last_over_first"] = perDocument(marks.size() - 2) / perDocument(0);
    // Converts seconds to microseconds and spreads them over the documents. For example, 20 s
    // gives 20 × 1e6 / 10,000 = 2,000 µs per document.
    state.counters["all_us_per_doc"] = all.count() * 1e6 / kDocuments;
  }
}
// One iteration per sync mode. UseManualTime reports the time given to SetIterationTime.
BENCHMARK_CAPTURE(BM_SmallDocuments, full, "full")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SmallDocuments, off, "off")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Copies `bytes` over a loopback TCP connection to a reader that drops
// them. The wall time in seconds.
double LoopbackCopy(const std::string& file) {
  // The listener binds to port 0, and getsockname then reads back the port the kernel chose.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // The clock starts before the reader thread, so accept and connection setup are part of the copy
  // time.
  const auto start = Clock::now();
  // The reader drains the socket 1 MiB at a time until recv returns 0, which happens when the
  // sender closes.
  std::thread reader([&] {
    const int fd = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    while (recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    close(fd);
  });
  const int fd = Connect(ntohs(address.sin_port));
  const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) {
    SendAll(fd, buffer.data(), static_cast<std::size_t>(n));
  }
  close(in);
  // Closing the sending side is what ends the reader's loop, so it must come before join.
  close(fd);
  reader.join();
  close(listener);
  const std::chrono::duration<double> took = Clock::now() - start;
  return took.count();
}

// One server and one relay serve both iterations. The 256 MiB file is written only once.
void BM_EndToEnd256(benchmark::State& state, const char* sync) {
  constexpr std::size_t kFileBytes = std::size_t{256} << 20;
  Server server(WorkDirectory("e2e"), sync);
  // The relay's output file sits in the server's directory, so it is deleted along with it.
  const pid_t relay =
      Spawn({QVCS_RELAY_PATH, "--port", "0", "--max-body", "1G", "--log-level", "error"},
            server.File("relay.out"));
  const int relayPort = WaitForPort(server.File("relay.out"));
  {
    // 32 Mi seeded 64-bit words, which make up exactly 256 MiB.
    std::vector<uint64_t> words(kFileBytes / 8);
    std::mt19937_64 random(42);
    for (uint64_t& word : words) word = random();
    std::ofstream(server.File("big.pdf"), std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(kFileBytes));
  }
  std::ofstream(server.File("doc.tag")) << "Name:Benchmark\r\n";
  // The session key is obtained once and passed to the tool with -k.
  const uint32_t key = server.LogOn();
  if (server.port == 0 || relayPort == 0 || key == 0) {
    state.SkipWithError("services not started");
  }
  const std::vector<std::string> tool = {SORVENEL_PATH,
                                         "-H",
                                         "http://127.0.0.1:" + std::to_string(relayPort),
                                         "-s",
                                         "127.0.0.1",
                                         "-o",
                                         std::to_string(server.port),
                                         "-k",
                                         std::to_string(key),
                                         "-t",
                                         server.File("doc.tag"),
                                         "-b",
                                         server.File("big.pdf"),
                                         "-y",
                                         "PDF"};
  double toolSeconds = 0;
  double copySeconds = 0;
  int64_t serverGrowth = 0;
  int64_t toolPeak = 0;
  for (auto _ : state) {
    // VmHWM is the server's peak over its whole lifetime. In the second iteration, the growth
    // figure can therefore still include the first iteration's peak. The maximum over both
    // iterations is kept.
    const int64_t before = ProcessMemory(server.pid, "VmRSS");
    // The loopback copy runs in every iteration, outside the timed tool run.
    copySeconds += LoopbackCopy(server.File("big.pdf"));
    const auto start = Clock::now();
    const pid_t pid = Spawn(tool, server.File("tool.out"));
    int status = 0;
    rusage usage{};
    // wait4 reaps the tool and fills in its resource usage, including ru_maxrss.
    wait4(pid, &status, 0, &usage);
    const std::chrono::duration<double> took = Clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the upload failed");
      break;
    }
    toolSeconds += took.count();
    // The reported iteration time spans from spawning the tool to reaping it.
    state.SetIterationTime(took.count());
    serverGrowth = std::max(serverGrowth, ProcessMemory(server.pid, "VmHWM") - before);
    // Linux gives ru_maxrss in KiB, hence the × 1024. For example, 300,000 KiB = 307,200,000
    // bytes, which is ≈ 1.14 times the file.
    toolPeak = std::max<int64_t>(toolPeak, usage.ru_maxrss * 1024);
  }
  // The relay is stopped here. The server is stopped by ~Server when `server` leaves scope.
  kill(relay, SIGTERM);
  waitpid(relay, nullptr, 0);
  const auto n = static_cast<double>(state.iterations());
  state.counters["tool_s"] = toolSeconds / n;
  state.counters["tcp_copy_s"] = copySeconds / n;
  // Both totals cover the same iterations, so their ratio equals the ratio of the means.
  state.counters["time_ratio"] = toolSeconds / copySeconds;
  state.counters["server_growth_MiB"] = static_cast<double>(serverGrowth) / (1 << 20);
  state.counters["tool_peak_per_file"] =
      static_cast<double>(toolPeak) / static_cast<double>(kFileBytes);
}
// Two iterations, so the peak-memory maximum is taken over two runs.
BENCHMARK_CAPTURE(BM_EndToEnd256, full, "full")
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EndToEnd256, off, "off")
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN defines main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
