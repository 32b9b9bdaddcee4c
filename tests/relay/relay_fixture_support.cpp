/*
 * Runs the relay service on a thread of its own and builds the JSON bodies a test posts, laid out
 * the way the tool writes them. It posts them with cpp-httplib and splits each answer into its
 * connection identifier and the rest. It also assembles the bytes a scripted server writes back,
 * and the answer text a test expects. Data items are base64-encoded both in RequestBody and in
 * ResultOf, so an expected answer can be compared with the relay's output as plain strings.
 * Exchange is RequestBody followed by Post, and every Post uses a fresh client connection.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/byte_order.h"
#include "relay_fixture.h"
#include "support/loopback_socket.h"
#include "transport/base64.h"

namespace qvcs::relay {

namespace {

std::string Base64(std::string_view bytes) {
  // The buffer is one byte longer than the encoded length; that byte is popped after encoding, so
  // the string holds exactly the encoded text.
  std::string text(Base64EncodedLength(bytes.size()) + 1, '\0');
  Base64Encode(text.data(), text.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
               bytes.size());
  text.pop_back();
  return text;
}

}  // namespace

RelayConfig InProcessRelay::TestConfig() {
  RelayConfig config;
  // Port 0 lets the system pick a free port. Idle and reply times of 30 seconds mean only tests
  // that shorten them see the relay close anything.
  config.port = 0;
  config.logLevel = LogLevel::kNone;
  config.idleTimeout = std::chrono::seconds(30);
  config.replyTimeout = std::chrono::seconds(30);
  config.httpTimeout = std::chrono::seconds(10);
  config.workers = 8;
  return config;
}

InProcessRelay::InProcessRelay(RelayConfig config, const TlsContext* tls)
    : service_(std::move(config), tls) {
  // If Bind fails, the test is marked failed and no thread starts. The destructor then calls Stop
  // and skips the join.
  if (service_.Bind() != 0) {
    ADD_FAILURE() << "relay cannot listen";
    return;
  }
  thread_ = std::thread([this] { service_.Run(); });
}

InProcessRelay::~InProcessRelay() {
  // Stop is called before the join, because the thread runs Run until then.
  service_.Stop();
  if (thread_.joinable()) thread_.join();
}

std::string RequestBody(const Target& target, const std::vector<Item>& items,
                        std::string_view descriptor, std::string_view id) {
  // Layout: the server object, a data array of {"i" : n} and {"d" : base64} items in order, the
  // response descriptor, then connectionId.
  std::string body = "{ \"server\" : { \"type\" : \"" + target.type + "\", \"name\" : \"" +
                     target.name + "\", \"port\" : " + std::to_string(target.port) +
                     " }, \"data\" : [";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body += ", ";
    body += items[i].isData ? "{\"d\" : \"" + Base64(items[i].bytes) + "\"}"
                            : "{\"i\" : " + std::to_string(items[i].value) + "}";
  }
  body += "], \"response\" : \"" + std::string(descriptor) + "\" , \"connectionId\" : \"" +
          std::string(id) + "\" }";
  return body;
}

Answer Post(int32_t port, const std::string& body, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(60));
  Answer answer;
  const auto result = client.Post(path.c_str(), body, "application/json");
  // If no HTTP result came back, status stays -1 and id and rest stay empty.
  if (!result) return answer;
  answer.status = result->status;
  answer.text = result->body;
  static constexpr std::string_view kHead = "{ \"connectionId\" : \"";
  const std::string_view text = answer.text;
  // The search starts after the fixed head, so the quotes inside the head are skipped and the
  // first quote found closes the identifier.
  const std::size_t close = text.find('"', kHead.size());
  // Both id and rest are set only when the answer begins with the head and the identifier is
  // followed by a quote, comma and space. For example, `{ "connectionId" : "ab", "result" : …`
  // gives id "ab" and rest `"result" : …`.
  if (text.substr(0, kHead.size()) == kHead && close != std::string_view::npos &&
      text.substr(close, 3) == "\", ") {
    answer.id = text.substr(kHead.size(), close - kHead.size());
    answer.rest = text.substr(close + 3);
  }
  return answer;
}

Answer Exchange(int32_t port, const Target& target, const std::vector<Item>& items,
                std::string_view descriptor, std::string_view id, const std::string& path) {
  return Post(port, RequestBody(target, items, descriptor, id), path);
}

ReplyBytes& ReplyBytes::U32(uint32_t value) {
  uint8_t four[4];
  // Little-endian, as the server's reply bytes are read.
  StoreLE32(four, value);
  bytes.insert(bytes.end(), four, four + 4);
  return *this;
}

ReplyBytes& ReplyBytes::Raw(std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
  return *this;
}

std::string ResultOf(const std::vector<Item>& items) {
  std::string rest = "\"result\" : [ ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) rest += ", ";
    rest += items[i].isData
                ? "{\"d\" : \"" + Base64(items[i].bytes) + "\"}"
                : "{\"i\" : " + std::to_string(static_cast<uint32_t>(items[i].value)) + "}";
  }
  return rest + " ] }";
}

std::string ErrorOf(std::string_view text) { return "\"error\" : \"" + std::string(text) + "\" }"; }

}  // namespace qvcs::relay
