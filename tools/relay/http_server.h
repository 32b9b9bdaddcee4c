// The relay's HTTP/1.1 server: one thread that owns every client connection
// and a fixed pool of workers that run exchanges.
//
// The serving thread accepts, reads heads and bodies and writes answers,
// all without blocking, so a slow or idle client costs a descriptor and a
// small buffer but never a worker: requests reach a worker only once their
// body is complete. A request body is read in large pieces straight into
// one buffer sized from its Content-Length (plus `bodyPadding` bytes the
// handler may use), never copied on the way.
//
// Every request has a deadline: its head and body must arrive within
// `requestTimeout` (plus one second per MiB of body, so large bodies over a
// slow link still make it); an answer must be taken by the client within
// the same allowance. A connection past its deadline is closed. An idle
// keep-alive connection is closed after `requestTimeout`. Keep-alive has no
// cap on the number of requests.
//
// Refused by the serving thread itself, without reading the body: a head
// that is not strict HTTP/1.1 (400, see http_head.h), a body over
// `maxBodyBytes` (413, also instead of "100 Continue"), a body that would
// take the bodies in flight past `bodyBudget` (503; bodies up to
// kSmallBodyBytes always pass), a body for a path that takes none (404).
// The connection is then closed; the client's unread bytes are drained
// for at most a second so that it can read the refusal.
//
// With `tls` set every connection is https: the serving thread reads and
// writes through a TLS session (client_stream.h), whose handshake counts
// against the first request's deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_stream.h"
#include "http_head.h"
#include "outcome.h"
#include "platform/unique_fd.h"
#include "relay_log.h"

namespace qvcs::relay {

// Bodies up to this size are always admitted, whatever the budget says.
inline constexpr uint64_t kSmallBodyBytes = 64 * 1024;

// Counts the bytes of one body against the budget while it lives.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(std::atomic<uint64_t>* counter, uint64_t bytes);
  BodyReservation(BodyReservation&& other) noexcept;
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  ~BodyReservation();

 private:
  std::atomic<uint64_t>* counter_ = nullptr;
  uint64_t bytes_ = 0;
};

struct HttpRequest {
  HttpHead head;
  std::unique_ptr<char[]> body;  // bodyLength bytes, then bodyPadding bytes of zeros
  std::size_t bodyLength = 0;
  BodyReservation reservation;
};

struct HttpAnswer {
  int32_t status = 200;
  std::string body;  // sent as application/json
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // Whether POST to `path` is served; the body of any other is not read.
  virtual bool TakesPost(std::string_view path) = 0;
  // A request other than POST, answered on the serving thread: must not
  // block.
  virtual HttpAnswer Get(const HttpHead& head) = 0;
  // A POST with its whole body, on a worker.
  virtual HttpAnswer Post(HttpRequest& request) = 0;
  // The answer to a request the server refuses itself (kBadBody, kTooLarge,
  // kOverloaded, kNoResources); `length` is its declared body length.
  virtual HttpAnswer Refuse(const HttpHead& head, Outcome why, uint64_t length) = 0;
};

struct HttpServerConfig {
  std::string address = "127.0.0.1";
  int32_t port = 0;  // 0: any free port
  int32_t workers = 32;
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
  uint64_t maxBodyBytes = uint64_t{512} << 20;
  uint64_t bodyBudget = uint64_t{1} << 30;
  std::size_t bodyPadding = 0;
  LogLevel logLevel = LogLevel::kInfo;
  SSL_CTX* tls = nullptr;  // serves https with it when set, else plain HTTP
};

class HttpServer {
 public:
  HttpServer(HttpServerConfig config, HttpHandler* handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket. 0, or -1 (logged).
  int32_t Bind();
  int32_t port() const { return port_; }

  // Serves until `stopFd` becomes readable; then takes no new requests,
  // lets the exchanges in flight finish and write their answers (for at
  // most a few seconds) and returns. 0, or -1 when it could not start.
  int32_t Run(int stopFd);

  // Bytes of request bodies held right now.
  uint64_t BodyBytesInFlight() const { return bodyBytes_.load(); }

 private:
  struct Connection;
  struct Done {
    Connection* connection;
    HttpAnswer answer;
  };

  void Accept();
  void Serve(Connection* connection, uint32_t events);
  void ReadInput(Connection* connection);
  void Process(Connection* connection);
  void StartBody(Connection* connection);
  void ReadBody(Connection* connection);
  void Stalled(Connection* connection, int64_t result);
  void TakePending(Connection* connection);
  void Dispatch(Connection* connection);
  void Answer(Connection* connection, HttpAnswer answer, bool close);
  void Refuse(Connection* connection, Outcome why);
  void Write(Connection* connection);
  void Finish(Connection* connection);
  void Linger(Connection* connection);
  void Watch(Connection* connection, uint32_t events);
  void Close(Connection* connection);
  void TakeDone();
  void CheckDeadlines();
  void WorkerLoop();

  const HttpServerConfig config_;
  HttpHandler* const handler_;
  UniqueFd listen_;
  UniqueFd epoll_;
  UniqueFd wake_;  // readable when a worker finished a request
  int32_t port_ = 0;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
  bool acceptPaused_ = false;
  std::vector<std::unique_ptr<Connection>> connections_;  // owned by the serving thread
  std::atomic<uint64_t> bodyBytes_{0};

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Connection*> jobs_;  // guarded by mutex_
  std::deque<Done> done_;         // guarded by mutex_
  bool workersEnd_ = false;       // guarded by mutex_
  std::vector<std::thread> workers_;
};

}  // namespace qvcs::relay
