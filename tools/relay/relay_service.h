// The relay: HTTP on one side, TCP to the servers on the other.
//
// POST /archive and POST /proxy take a request body (relay_request.h),
// forward its items to the named server as one byte stream, read the reply
// the descriptor describes (reply_reader.h) and answer with its items
// (answer.h). GET /health answers 200 with a short status. The HTTP side is
// http_server.h: slow clients hold no worker, and every request has a
// deadline.
//
// Failures answer with the HTTP status of outcome.h: with the values read
// so far ("result") when part of a reply came, else with a failure answer
// ("error"). A connection to a server that failed during an exchange is
// closed, so the conversation's next request starts on a fresh one. So is
// the connection that carried a logoff once its reply is read: a finished
// run leaves no connection behind, and a conversation that goes on after
// its logoff gets a new one. A request refused before any server is reached
// (bad body, server not allowed, unresolved, unreachable) leaves no new
// conversation behind.
//
// Bind, then Run (which blocks) on one thread; Stop from any other thread,
// at any time, makes Run return: in-flight exchanges end at once with
// "relay stopping", connections are closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "conversation_table.h"
#include "http_server.h"
#include "platform/unique_fd.h"
#include "relay_config.h"
#include "tls_context.h"

namespace qvcs::relay {

// The conversations a relay can serve with `descriptors` open files at
// most: each conversation in use needs a client connection and a server
// connection, and a few descriptors are the relay's own.
int32_t ConversationsFor(uint64_t descriptors, int32_t configured);

// Raises the soft limit of open files to the hard limit. The limit now in
// force.
uint64_t RaiseDescriptorLimit();

class RelayService : private HttpHandler {
 public:
  // Serves https with `tls` (loaded, and kept by the caller while the
  // service lives) when given, plain HTTP without it.
  explicit RelayService(RelayConfig config, const TlsContext* tls = nullptr);
  ~RelayService() override;
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // Opens the listening socket. 0, or -1 (logged) when that fails.
  int32_t Bind();

  // The port listened on, once bound.
  int32_t port() const { return http_.port(); }

  // Serves until Stop. 0, or -1 when the listener failed.
  int32_t Run();

  void Stop();

  // Conversations held right now.
  std::size_t ConversationCount() { return table_.Size(); }

  // Server connections held by conversations between requests.
  std::size_t IdleServerLinks() { return table_.IdleLinks(); }

 private:
  struct Exchange;

  bool TakesPost(std::string_view path) override;
  HttpAnswer Get(const HttpHead& head) override;
  HttpAnswer Post(HttpRequest& request) override;
  HttpAnswer Refuse(const HttpHead& head, Outcome why, uint64_t length) override;

  Outcome Relay(Exchange* exchange);
  void LogExchange(const Exchange& exchange, Outcome outcome, std::size_t answerBytes);
  void SweepUntilStopped();

  const RelayConfig config_;
  ConversationTable table_;
  HttpServer http_;
  UniqueFd stopFd_;  // readable once Stop was called

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool runEnded_ = false;
};

}  // namespace qvcs::relay
