// What the relay's tests share: the relay itself in the test process, and
// request bodies and answers as the tool writes and reads them. Servers are
// scripted peers (support/scripted_server.h).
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
#include "support/scripted_server.h"

namespace qvcs::relay {

// The relay on a free loopback port, serving on a thread of its own until
// the object goes.
class InProcessRelay {
 public:
  // Serves https with `tls` (kept by the caller) when given.
  explicit InProcessRelay(RelayConfig config = TestConfig(), const TlsContext* tls = nullptr);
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
