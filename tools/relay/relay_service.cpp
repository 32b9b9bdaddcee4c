#include "relay_service.h"

#include <httplib.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <new>
#include <thread>
#include <vector>

#include "answer.h"
#include "conversation_id.h"
#include "descriptor.h"
#include "protocol/wire.h"
#include "relay_request.h"
#include "reply_reader.h"

namespace qvcs::relay {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kJson[] = "application/json";

// The parts of a client's text a log line may show: printable ASCII
// without spaces, cut at 64 characters, so no request can forge or split
// log lines.
std::string Printable(std::string_view text) {
  std::string out(text.substr(0, 64));
  for (char& c : out) {
    if (c <= ' ' || c > '~') c = '?';
  }
  return out;
}

// Enough of an identifier to follow a conversation through the log, too
// little to join it.
std::string_view ShortId(std::string_view id) { return id.substr(0, 8); }

bool ParseLength(const std::string& text, uint64_t* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

struct RelayService::Exchange {
  Clock::time_point started = Clock::now();
  std::string path;
  std::vector<char> body;
  std::size_t bodyLength = 0;
  RelayRequest request;
  bool loginService = false;
  int64_t messageId = -1;
  std::vector<DescriptorToken> tokens;
  std::string answerId = kNewConnectionId;
  std::vector<ReplyItem> reply;
};

RelayService::RelayService(RelayConfig config)
    : config_(std::move(config)),
      table_(config_.maxConversations, config_.idleTimeout),
      http_(std::make_unique<httplib::Server>()),
      stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  const auto workers = static_cast<std::size_t>(config_.workers);
  http_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // A slow or idle client holds a worker only this long per wait.
  http_->set_read_timeout(config_.httpTimeout);
  http_->set_write_timeout(config_.httpTimeout);
  const auto httpSeconds = std::chrono::duration_cast<std::chrono::seconds>(config_.httpTimeout);
  http_->set_keep_alive_timeout(std::clamp<time_t>(httpSeconds.count(), 1, 5));
  http_->set_payload_max_length(config_.maxBodyBytes);
  // An answer is written as a head and a body; without this the body could
  // wait for the client's delayed acknowledgement of the head.
  http_->set_tcp_nodelay(true);
  http_->set_socket_options([this](int fd) {
    if (listenFd_ < 0) listenFd_ = fd;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });

  // Refuse an oversized body before the client sends it; otherwise let it
  // come at once: a client waiting for this interim answer stalls.
  http_->set_expect_100_continue_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        uint64_t length = 0;
        if (ParseLength(request.get_header_value("Content-Length"), &length) &&
            length > config_.maxBodyBytes) {
          response.status = HttpStatusOf(Outcome::kTooLarge);
          response.body = ErrorAnswer(kNewConnectionId, OutcomeText(Outcome::kTooLarge));
          response.set_header("Content-Type", kJson);
          RelayLog(config_.logLevel, LogLevel::kError, "%s in=%llu status=413 %s",
                   Printable(request.path).c_str(), static_cast<unsigned long long>(length),
                   OutcomeText(Outcome::kTooLarge));
          return response.status;
        }
        return 100;
      });
  const auto exchange = [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    HandleExchange(request, response, reader);
  };
  http_->Post("/archive", exchange);
  http_->Post("/proxy", exchange);
  http_->Get("/health", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        "{ \"status\" : \"ok\", \"conversations\" : " + std::to_string(table_.Size()) + " }",
        kJson);
  });
}

RelayService::~RelayService() = default;

int32_t RelayService::Bind() {
  if (!stopFd_) {
    RelayLog(config_.logLevel, LogLevel::kError, "cannot create the stop event");
    return -1;
  }
  if (config_.port == 0) {
    port_ = http_->bind_to_any_port(config_.address);
  } else {
    port_ = http_->bind_to_port(config_.address, config_.port) ? config_.port : -1;
  }
  if (port_ < 0 || listenFd_ < 0) {
    RelayLog(config_.logLevel, LogLevel::kError, "cannot listen on %s port %d",
             Printable(config_.address).c_str(), config_.port);
    return -1;
  }
  // The HTTP library listens with a backlog of 5; clients that connect anew
  // for every exchange come in bursts, and a full backlog makes them wait
  // for a SYN retry (a second or more). listen() again only raises it.
  listen(listenFd_, SOMAXCONN);
  return 0;
}

int32_t RelayService::Run() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
  }
  std::thread sweeper([this] { SweepUntilStopped(); });
  const bool served = http_->listen_after_bind();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    runEnded_ = true;
  }
  changed_.notify_all();
  sweeper.join();
  return served ? 0 : -1;
}

void RelayService::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Every wait on a server watches this descriptor.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(stopFd_.get(), &one, sizeof one);
  changed_.notify_all();
}

// Sweeps the conversations until Stop, then stops the HTTP server. Stop
// itself cannot: the server only hears a stop once it is running, and Stop
// may come before that.
void RelayService::SweepUntilStopped() {
  const auto tick = std::clamp<std::chrono::milliseconds>(
      config_.idleTimeout / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  std::unique_lock<std::mutex> lock(mutex_);
  bool stopSent = false;
  while (!runEnded_) {
    if (stopping_) {
      if (!stopSent && http_->is_running()) {
        lock.unlock();
        http_->stop();
        lock.lock();
        stopSent = true;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(10));
      continue;
    }
    changed_.wait_for(lock, tick);
    if (stopping_ || runEnded_) continue;
    lock.unlock();
    table_.Sweep();
    lock.lock();
  }
}

void RelayService::HandleExchange(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
  Exchange exchange;
  exchange.path = request.path;
  Outcome outcome = ReceiveBody(request, reader, &exchange);
  if (outcome == Outcome::kOk) outcome = Relay(&exchange);
  exchange.body = std::vector<char>();  // no longer needed; the answer may be large

  response.status = HttpStatusOf(outcome);
  try {
    // Values that came before a failure still go to the client.
    response.body = outcome == Outcome::kOk || !exchange.reply.empty()
                        ? ResultAnswer(exchange.answerId, exchange.reply)
                        : ErrorAnswer(exchange.answerId, OutcomeText(outcome));
  } catch (const std::bad_alloc&) {
    outcome = Outcome::kNoResources;
    response.status = HttpStatusOf(outcome);
    response.body = ErrorAnswer(exchange.answerId, OutcomeText(outcome));
  }
  response.set_header("Content-Type", kJson);
  LogExchange(exchange, outcome, response.body.size());
}

Outcome RelayService::ReceiveBody(const httplib::Request& request,
                                  const httplib::ContentReader& reader, Exchange* exchange) {
  const std::string lengthText = request.get_header_value("Content-Length");
  uint64_t expected = 0;
  const bool known = !lengthText.empty();
  if (known && !ParseLength(lengthText, &expected)) return Outcome::kBadBody;
  if (known && expected > config_.maxBodyBytes) {
    exchange->bodyLength = expected;
    // The HTTP library reads an oversized body away without keeping it, so
    // the connection stays usable.
    reader([](const char*, std::size_t) { return true; });
    return Outcome::kTooLarge;
  }
  std::vector<char>& body = exchange->body;
  try {
    // Sized once from Content-Length: no copy while hundreds of megabytes
    // arrive, and room for the parser's padding behind them.
    if (known) body.reserve(expected + kBodyPadding);
  } catch (const std::bad_alloc&) {
    return Outcome::kNoResources;
  }
  Outcome failure = Outcome::kOk;
  const bool complete = reader([&](const char* data, std::size_t count) {
    if (failure == Outcome::kTooLarge) return true;
    if (body.size() + count > config_.maxBodyBytes) {
      // A body without a length that outgrows the bound is read to its end
      // without being kept, so the client sees the refusal.
      failure = Outcome::kTooLarge;
      std::vector<char>().swap(body);
      return true;
    }
    try {
      body.insert(body.end(), data, data + count);
    } catch (const std::bad_alloc&) {
      failure = Outcome::kNoResources;
      return false;
    }
    return true;
  });
  if (failure != Outcome::kOk) return failure;
  if (!complete || (known && body.size() != expected)) return Outcome::kBadBody;
  exchange->bodyLength = body.size();
  try {
    body.resize(body.size() + kBodyPadding);
  } catch (const std::bad_alloc&) {
    return Outcome::kNoResources;
  }
  return Outcome::kOk;
}

Outcome RelayService::Relay(Exchange* exchange) {
  RelayRequest& request = exchange->request;
  Outcome outcome = ParseRelayRequest(exchange->body.data(), exchange->bodyLength, &request);
  exchange->loginService = strcasecmp(request.serverType.c_str(), kLoginServerType) == 0;
  if (outcome == Outcome::kOk && ParseDescriptor(request.descriptor, &exchange->tokens) != 0) {
    outcome = Outcome::kBadBody;
  }
  if (outcome != Outcome::kOk) {
    // A client with a live conversation keeps it; any other is told none.
    if (table_.Holds(request.connectionId)) exchange->answerId = request.connectionId;
    return outcome;
  }
  exchange->messageId = RequestMessageId(request, exchange->loginService);

  ConversationLease lease;
  if (const Outcome leased = table_.Lease(request.connectionId, &lease); leased != Outcome::kOk) {
    return leased;
  }
  exchange->answerId = lease->id;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Outcome::kStopping;
  }

  auto& links = lease->links;
  const ServerKey key{request.serverType, request.serverName, request.port};
  auto found = links.find(key);
  if (found != links.end() && !found->second->IsQuiet()) {
    // Closed by the server, or holding bytes no request asked for: either
    // way the next reply could not be read from it.
    RelayLog(config_.logLevel, LogLevel::kDebug, "conv=%s server=%s:%d connection dropped",
             std::string(ShortId(lease->id)).c_str(), Printable(request.serverName).c_str(),
             request.port);
    links.erase(found);
    found = links.end();
  }
  if (found == links.end()) {
    std::vector<ServerAddress> addresses;
    outcome = ResolveAllowedServer(config_.allow, request.serverName, request.port, &addresses);
    if (outcome != Outcome::kOk) return outcome;
    std::unique_ptr<ServerLink> opened;
    outcome = ServerLink::Open(addresses, config_.replyTimeout, stopFd_.get(), &opened);
    if (outcome != Outcome::kOk) return outcome;
    RelayLog(config_.logLevel, LogLevel::kDebug, "conv=%s server=%s:%d connection opened",
             std::string(ShortId(lease->id)).c_str(), Printable(request.serverName).c_str(),
             request.port);
    found = links.emplace(key, std::move(opened)).first;
  }
  ServerLink& link = *found->second;

  // The request as the server reads it: the items' byte stream.
  ItemStream stream;
  for (const RequestItem& item : request.items) {
    if (item.isData) {
      stream.AddBytes(item.bytes, item.count);
    } else {
      stream.AddInteger(item.value);
    }
  }
  outcome = link.WriteAll(stream);
  exchange->body = std::vector<char>();  // the items pointed into it
  if (outcome == Outcome::kOk) {
    ReplyShape shape;
    shape.tokens = &exchange->tokens;
    shape.loginService = exchange->loginService;
    shape.authentication = exchange->loginService && exchange->messageId == kAuthenticationMessage;
    shape.maxBytes = config_.maxReplyBytes;
    outcome = ReadReply(link, shape, &exchange->reply);
  }
  // Where the stream stands after a failure, or after bytes no descriptor
  // accounts for, is unknown: the next request starts afresh.
  if (!link.EndExchange() || outcome != Outcome::kOk) links.erase(found);
  return outcome;
}

void RelayService::LogExchange(const Exchange& exchange, Outcome outcome, std::size_t answerBytes) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exchange.started);
  const RelayRequest& request = exchange.request;
  const std::string message =
      exchange.messageId < 0 ? std::string("-") : std::to_string(exchange.messageId);
  RelayLog(config_.logLevel, outcome == Outcome::kOk ? LogLevel::kInfo : LogLevel::kError,
           "%s conv=%s server=%s/%s:%d msg=%s in=%zu out=%zu ms=%lld status=%d %s",
           Printable(exchange.path).c_str(), std::string(ShortId(exchange.answerId)).c_str(),
           Printable(request.serverType).c_str(), Printable(request.serverName).c_str(),
           request.port, message.c_str(), exchange.bodyLength, answerBytes,
           static_cast<long long>(millis.count()), HttpStatusOf(outcome), OutcomeText(outcome));
}

}  // namespace qvcs::relay
