// What the relay's tests share: a scripted TCP server standing in for the
// archive server or the login service, the relay itself in the test
// process, and request bodies and answers as the tool writes and reads them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay_config.h"
#include "relay_service.h"

namespace qvcs::relay {

// One accepted connection of a ScriptedServer.
class ServerSide {
 public:
  explicit ServerSide(int fd) : fd_(fd) {}
  // Reads exactly `count` bytes; false when the relay closed first.
  bool Read(std::size_t count, std::vector<uint8_t>* out = nullptr);
  bool Write(const std::vector<uint8_t>& bytes);
  // Blocks until the relay closes the connection.
  void WaitForClose();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A TCP server on a free loopback port. Every connection it accepts runs
// `script` on a thread of its own, and is closed when the script returns.
// The destructor wakes and joins everything.
class ScriptedServer {
 public:
  using Script = std::function<void(ServerSide&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();

  int32_t port() const { return port_; }
  int32_t accepted() const { return accepted_.load(); }

 private:
  void AcceptLoop();

  Script script_;
  int listenFd_ = -1;
  int32_t port_ = 0;
  std::atomic<int32_t> accepted_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The relay on a free loopback port, serving on a thread of its own until
// the object goes.
class InProcessRelay {
 public:
  explicit InProcessRelay(RelayConfig config = TestConfig());
  ~InProcessRelay();

  // Loopback, any free port, quiet log, short idle time.
  static RelayConfig TestConfig();

  int32_t port() const { return service_.port(); }
  RelayService& service() { return service_; }

 private:
  RelayService service_;
  std::thread thread_;
};

// A request item as the tool sends it.
struct Item {
  bool isData = false;
  int64_t value = 0;
  std::string bytes;
};
inline Item Int(int64_t value) { return Item{false, value, {}}; }
inline Item Data(std::string bytes) { return Item{true, 0, std::move(bytes)}; }

struct Target {
  std::string type = "VeZevedod";
  std::string name = "127.0.0.1";
  int32_t port = 0;
};

// The body the tool builds, byte for byte in its layout.
std::string RequestBody(const Target& target, const std::vector<Item>& items,
                        std::string_view descriptor, std::string_view id);

struct Answer {
  int status = -1;   // HTTP status, -1 when no answer came
  std::string id;    // its connectionId
  std::string rest;  // everything after the identifier's member
  std::string text;  // the whole answer
};

// Posts `body` on a connection of its own, as the tool does.
Answer Post(int32_t port, const std::string& body, const std::string& path = "/archive");

// Posts one request and splits the answer.
Answer Exchange(int32_t port, const Target& target, const std::vector<Item>& items,
                std::string_view descriptor, std::string_view id = "NewConection",
                const std::string& path = "/archive");

// 32-bit values and byte runs as a server writes them.
struct ReplyBytes {
  std::vector<uint8_t> bytes;
  ReplyBytes& U32(uint32_t value);
  ReplyBytes& Raw(std::string_view text);
};

// `rest` of an answer carrying these values and byte runs.
std::string ResultOf(const std::vector<Item>& items);

// `rest` of a failure answer with this text.
std::string ErrorOf(std::string_view text);

}  // namespace qvcs::relay
