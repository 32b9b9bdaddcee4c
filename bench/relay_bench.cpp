// The relay (the real qvcs-relay program) beside clients that talk to the
// server straight, in one run:
//
//   LargeBody/Relay    one exchange carrying a 256 MiB data item and a small
//                      reply; bytes/s counts the request body; the relay's
//                      peak memory (VmHWM) is reported against the body size
//   LargeBody/Direct   the same request bytes written straight to the server
//   LargeBodyCurl/http, /https  the same exchange posted with libcurl (as
//                      the tool posts it) to the relay serving plain HTTP and
//                      to a second relay serving https (TLS 1.2 or newer, a
//                      certificate made at start with the openssl command)
//   Exchanges/Relay    16 clients, each exchange on a new HTTP connection (as
//                      the tool makes them), a server that answers at once
//   Exchanges/Direct   the same clients, each exchange on a new TCP
//                      connection straight to the server (whose stand-in
//                      starts a thread per connection)
//   Exchanges/DirectKept  the same clients, each keeping one TCP connection
//                      to the server for all its exchanges (what the relay
//                      does on the server side)
//   Exchanges/RelayKept  the same clients, each keeping one HTTP connection
//                      to the relay (keep-alive), set against DirectKept
//   IdleMemory         8 concurrent exchanges of 16 MiB data items, then the
//                      relay's resident memory once they are over
//   HealthUnderSlowClients  GET /health on a new connection while 1,000
//                      connections sit in the middle of a request head
//
// The server reads a request (session key, message id, length, then
// `length` payload bytes) and answers one reply header.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "transport/base64.h"

extern char** environ;

namespace {

constexpr std::size_t kLargeData = std::size_t{256} << 20;

int Connect(int32_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The archive server stand-in: one thread per connection.
class Server {
 public:
  Server() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listenFd_, SOMAXCONN);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] {
      for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(Serve, fd).detach();
      }
    }).detach();
  }
  int32_t port() const { return port_; }

 private:
  static void Serve(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<char> sink(1 << 20);
    char head[12];
    while (ReadAll(fd, head, sizeof head)) {
      std::size_t payload = LoadLE32(reinterpret_cast<uint8_t*>(head) + 8);
      while (payload > 0) {
        const std::size_t step = std::min(payload, sink.size());
        if (!ReadAll(fd, sink.data(), step)) break;
        payload -= step;
      }
      uint8_t reply[8];
      StoreLE32(reply, 2);
      StoreLE32(reply + 4, 0);
      if (!SendAll(fd, reinterpret_cast<char*>(reply), sizeof reply)) break;
    }
    close(fd);
  }

  int listenFd_ = -1;
  int32_t port_ = 0;
};

// qvcs-relay as a child process, stopped with SIGTERM at exit.
class RelayProcess {
 public:
  explicit RelayProcess(const std::vector<std::string>& extra = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<const char*> argv = {
        QVCS_RELAY_PATH, "--port", "0",           "--max-body", "1G", "--workers", "32",
        "--body-budget", "2G",     "--log-level", "error"};
    for (const std::string& arg : extra) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    posix_spawn(&pid_, QVCS_RELAY_PATH, &actions, nullptr, const_cast<char**>(argv.data()),
                environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::FILE* lines = fdopen(out[0], "r");
    char line[256] = "";
    if (std::fgets(line, sizeof line, lines) != nullptr) {
      const char* colon = std::strrchr(line, ':');
      port_ = colon != nullptr ? std::atoi(colon + 1) : 0;
    }
    std::fclose(lines);
  }
  ~RelayProcess() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int32_t port() const { return port_; }

  // Peak resident memory in bytes, from /proc.
  uint64_t PeakMemory() const { return Status("VmHWM: %llu kB"); }
  // Resident memory now.
  uint64_t Memory() const { return Status("VmRSS: %llu kB"); }

 private:
  uint64_t Status(const char* format) const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/status";
    std::FILE* status = std::fopen(path.c_str(), "r");
    if (status == nullptr) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, format, &kib) == 1) break;
    }
    std::fclose(status);
    return kib * 1024;
  }

  pid_t pid_ = -1;
  int32_t port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl
// command in a directory of their own; the relay's TLS options for them.
std::vector<std::string> TlsOptions() {
  char dir[] = "/tmp/relay-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string cert = std::string(dir) + "/relay.pem";
  const std::string key = std::string(dir) + "/relay.key";
  const char* argv[] = {"/usr/bin/openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "1",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        cert.c_str(),
                        nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) return {};
  return {"--tls-cert", cert, "--tls-key", key};
}

struct World {
  ~World() {
    // The files were read when the relay started.
    if (tlsOptions.size() == 4) {
      std::remove(tlsOptions[1].c_str());
      std::remove(tlsOptions[3].c_str());
      rmdir(tlsOptions[1].substr(0, tlsOptions[1].rfind('/')).c_str());
    }
  }
  Server server;
  RelayProcess relay;
  std::vector<std::string> tlsOptions = TlsOptions();
  RelayProcess tlsRelay{tlsOptions};
};

World& TheWorld() {
  static World world;
  return world;
}

// The request's bytes as the server reads them: session key, message id
// and payload length, payload.
std::string Framed(std::size_t payload) {
  std::string bytes(12 + payload, '\x5a');
  auto* head = reinterpret_cast<uint8_t*>(bytes.data());
  StoreLE32(head, 0);
  StoreLE32(head + 4, 3062);
  StoreLE32(head + 8, static_cast<uint32_t>(payload));
  return bytes;
}

// The same request as the tool posts it: an HTTP head and the JSON body.
std::string HttpRequest(const std::string& framed, const std::string& id, bool keepAlive = false) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(framed.data());
  std::string data(Base64EncodedLength(framed.size() - 4) + 1, '\0');
  Base64Encode(data.data(), data.size(), bytes + 4, framed.size() - 4);
  data.pop_back();
  const std::string body =
      "{ \"server\" : { \"type\" : \"VeZevedod\", \"name\" : \"127.0.0.1\", \"port\" : " +
      std::to_string(TheWorld().server.port()) + " }, \"data\" : [{\"i\" : 0}, {\"d\" : \"" + data +
      "\"}], \"response\" : \"H\" , \"connectionId\" : \"" + id + "\" }";
  return std::string(
             "POST /archive HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             "application/json\r\n") +
         (keepAlive ? "" : "Connection: close\r\n") +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one answer (head and Content-Length bytes) from a kept connection;
// false when it did not come whole.
bool ReadAnswer(int fd, std::string* answer) {
  answer->clear();
  char buffer[4096];
  std::size_t end = std::string::npos;
  std::size_t total = std::string::npos;
  while (total == std::string::npos || answer->size() < total) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    answer->append(buffer, static_cast<std::size_t>(n));
    if (end == std::string::npos && (end = answer->find("\r\n\r\n")) != std::string::npos) {
      const std::size_t at = answer->find("Content-Length: ");
      if (at == std::string::npos || at > end) return false;
      total = end + 4 + std::strtoull(answer->c_str() + at + 16, nullptr, 10);
    }
  }
  return true;
}

// One exchange through the relay on a new connection; the answer, or "".
std::string PostToRelay(const std::string& request) {
  const int fd = Connect(TheWorld().relay.port());
  std::string answer;
  if (fd >= 0 && SendAll(fd, request.data(), request.size())) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (fd >= 0) close(fd);
  return answer;
}

bool AskServer(int fd, const std::string& framed) {
  char reply[8];
  return SendAll(fd, framed.data(), framed.size()) && ReadAll(fd, reply, sizeof reply);
}

// The identifier an answer carries.
std::string IdOf(const std::string& answer) {
  const std::string key = "\"connectionId\" : \"";
  const std::size_t at = answer.find(key);
  if (at == std::string::npos) return "NewConection";
  const std::size_t start = at + key.size();
  return answer.substr(start, answer.find('"', start) - start);
}

void BM_LargeBody_Relay(benchmark::State& state) {
  const std::string request = HttpRequest(Framed(kLargeData), "NewConection");
  const std::size_t bodyBytes = request.size() - request.find("\r\n\r\n") - 4;
  for (auto _ : state) {
    const std::string answer = PostToRelay(request);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError("exchange failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
  state.counters["body_MiB"] = static_cast<double>(bodyBytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(TheWorld().relay.PeakMemory()) / (1 << 20);
  state.counters["peak_per_body"] =
      static_cast<double>(TheWorld().relay.PeakMemory()) / static_cast<double>(bodyBytes);
  state.counters["peak_per_data"] =
      static_cast<double>(TheWorld().relay.PeakMemory()) / static_cast<double>(kLargeData);
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The large exchange posted with libcurl, to the plain relay (argument 0)
// or the https one (1): only the transport differs.
void BM_LargeBodyCurl(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const std::string request = HttpRequest(Framed(kLargeData), "NewConection");
  const std::size_t bodyAt = request.find("\r\n\r\n") + 4;
  const std::size_t bodyBytes = request.size() - bodyAt;
  const RelayProcess& relay = tls ? TheWorld().tlsRelay : TheWorld().relay;
  const std::string url = std::string(tls ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string(relay.port()) + "/archive";
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyBytes));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data() + bodyAt);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    long status = 0;
    const CURLcode performed = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (performed != CURLE_OK || status != 200) state.SkipWithError("exchange failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
  state.SetLabel(tls ? "https" : "http");
}

void BM_LargeBody_Direct(benchmark::State& state) {
  const std::string framed = Framed(kLargeData);
  const std::string request = HttpRequest(framed, "NewConection");
  const std::size_t bodyBytes = request.size() - request.find("\r\n\r\n") - 4;
  for (auto _ : state) {
    const int fd = Connect(TheWorld().server.port());
    if (fd < 0 || !AskServer(fd, framed)) state.SkipWithError("exchange failed");
    close(fd);
  }
  // Counted in the relay's body bytes, so both rates compare the same work.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
}

void BM_Exchanges_Relay(benchmark::State& state) {
  // Each client is one conversation, as one run of the tool is.
  const std::string framed = Framed(0);
  const std::string id = IdOf(PostToRelay(HttpRequest(framed, "NewConection")));
  const std::string request = HttpRequest(framed, id);
  for (auto _ : state) {
    if (PostToRelay(request).rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError("exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Exchanges_Direct(benchmark::State& state) {
  const std::string framed = Framed(0);
  for (auto _ : state) {
    const int fd = Connect(TheWorld().server.port());
    if (fd < 0 || !AskServer(fd, framed)) state.SkipWithError("exchange failed");
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Exchanges_DirectKept(benchmark::State& state) {
  const std::string framed = Framed(0);
  const int fd = Connect(TheWorld().server.port());
  for (auto _ : state) {
    if (fd < 0 || !AskServer(fd, framed)) state.SkipWithError("exchange failed");
  }
  if (fd >= 0) close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_Exchanges_RelayKept(benchmark::State& state) {
  const std::string framed = Framed(0);
  const std::string id = IdOf(PostToRelay(HttpRequest(framed, "NewConection")));
  const std::string request = HttpRequest(framed, id, true);
  const int fd = Connect(TheWorld().relay.port());
  std::string answer;
  for (auto _ : state) {
    if (fd < 0 || !SendAll(fd, request.data(), request.size()) || !ReadAnswer(fd, &answer) ||
        answer.rfind("HTTP/1.1 200", 0) != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
  }
  if (fd >= 0) close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_IdleMemory(benchmark::State& state) {
  const std::string request = HttpRequest(Framed(std::size_t{16} << 20), "NewConection");
  for (auto _ : state) {
    std::vector<std::thread> uploads;
    std::atomic<int> failed{0};
    for (int i = 0; i < 8; ++i) {
      uploads.emplace_back([&] {
        if (PostToRelay(request).rfind("HTTP/1.1 200", 0) != 0) ++failed;
      });
    }
    for (std::thread& upload : uploads) upload.join();
    if (failed.load() != 0) state.SkipWithError("exchange failed");
  }
  state.counters["idle_rss_MiB"] = static_cast<double>(TheWorld().relay.Memory()) / (1 << 20);
}

void BM_HealthUnderSlowClients(benchmark::State& state) {
  std::vector<int> slow;
  const std::string partial = "POST /archive HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 1000; ++i) {
    const int fd = Connect(TheWorld().relay.port());
    if (fd >= 0 && SendAll(fd, partial.data(), partial.size())) slow.push_back(fd);
  }
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  double worst = 0;
  std::string answer;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const int fd = Connect(TheWorld().relay.port());
    if (fd < 0 || !SendAll(fd, health.data(), health.size()) || !ReadAnswer(fd, &answer)) {
      state.SkipWithError("health failed");
    }
    if (fd >= 0) close(fd);
    worst = std::max(
        worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                   .count());
  }
  for (const int fd : slow) close(fd);
  state.counters["slow_clients"] = static_cast<double>(slow.size());
  state.counters["worst_ms"] = worst;
}

BENCHMARK(BM_LargeBody_Relay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LargeBody_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_LargeBodyCurl)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Exchanges_Relay)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Exchanges_Direct)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Exchanges_DirectKept)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Exchanges_RelayKept)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_IdleMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HealthUnderSlowClients)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
