// The relay: HTTP on one side, TCP to the servers on the other.
//
// POST /archive and POST /proxy take a request body (relay_request.h),
// forward its items to the named server as one byte stream, read the reply
// the descriptor describes (reply_reader.h) and answer with its items
// (answer.h). GET /health answers 200 with a short status.
//
// Failures answer with the HTTP status of outcome.h: with the values read
// so far ("result") when part of a reply came, else with a failure answer
// ("error"). A connection to a server that failed during an exchange is
// closed, so the conversation's next request starts on a fresh one.
//
// Bind, then Run (which blocks) on one thread; Stop from any other thread,
// at any time, makes Run return: in-flight exchanges end at once with
// "relay stopping", connections are closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "conversation_table.h"
#include "platform/unique_fd.h"
#include "relay_config.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace qvcs::relay {

class RelayService {
 public:
  explicit RelayService(RelayConfig config);
  ~RelayService();
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // Opens the listening socket. 0, or -1 (logged) when that fails.
  int32_t Bind();

  // The port listened on, once bound.
  int32_t port() const { return port_; }

  // Serves until Stop. 0, or -1 when the listener failed.
  int32_t Run();

  void Stop();

  // Conversations held right now.
  std::size_t ConversationCount() { return table_.Size(); }

 private:
  struct Exchange;

  void HandleExchange(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader);
  Outcome ReceiveBody(const httplib::Request& request, const httplib::ContentReader& reader,
                      Exchange* exchange);
  Outcome Relay(Exchange* exchange);
  void LogExchange(const Exchange& exchange, Outcome outcome, std::size_t answerBytes);
  void SweepUntilStopped();

  const RelayConfig config_;
  ConversationTable table_;
  std::unique_ptr<httplib::Server> http_;
  UniqueFd stopFd_;  // readable once Stop was called
  int32_t port_ = 0;
  int listenFd_ = -1;  // owned by http_

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool runEnded_ = false;
};

}  // namespace qvcs::relay
