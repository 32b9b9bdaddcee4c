#include "relay_service.h"

#include <malloc.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "answer.h"
#include "descriptor.h"
#include "protocol/wire.h"
#include "relay_request.h"
#include "reply_reader.h"

namespace qvcs::relay {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors kept for the relay's own use: listener, event descriptors,
// standard streams, name lookups.
constexpr uint64_t kOwnDescriptors = 64;

// After an exchange that moved this many bytes, freed memory is handed back
// to the system at once.
constexpr std::size_t kTrimBytes = std::size_t{1} << 20;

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

uint64_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

HttpServerConfig HttpSettings(const RelayConfig& config, const TlsContext* tls) {
  HttpServerConfig http;
  http.tls = tls != nullptr ? tls->get() : nullptr;
  http.address = config.address;
  http.port = config.port;
  http.workers = config.workers;
  http.requestTimeout = config.httpTimeout;
  http.maxBodyBytes = config.maxBodyBytes;
  http.bodyBudget = config.bodyBudget;
  http.bodyPadding = kBodyPadding;
  http.logLevel = config.logLevel;
  return http;
}

}  // namespace

int32_t ConversationsFor(uint64_t descriptors, int32_t configured) {
  const uint64_t room = descriptors > kOwnDescriptors + 2 ? (descriptors - kOwnDescriptors) / 2 : 1;
  return static_cast<int32_t>(std::min<uint64_t>(room, static_cast<uint64_t>(configured)));
}

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return DescriptorLimit();
}

struct RelayService::Exchange {
  Clock::time_point started = Clock::now();
  std::string path;
  char* body = nullptr;  // with kBodyPadding bytes behind it
  std::size_t bodyLength = 0;
  RelayRequest request;
  bool loginService = false;
  int64_t messageId = -1;
  std::vector<DescriptorToken> tokens;
  std::string answerId = kNewConnectionId;
  std::vector<ReplyItem> reply;
};

RelayService::RelayService(RelayConfig config, const TlsContext* tls)
    : config_(std::move(config)),
      table_(ConversationsFor(DescriptorLimit(), config_.maxConversations), config_.idleTimeout,
             config_.linkIdleTimeout),
      http_(HttpSettings(config_, tls), this),
      stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RelayService::~RelayService() = default;

int32_t RelayService::Bind() {
  if (!stopFd_) {
    RelayLog(config_.logLevel, LogLevel::kError, "cannot create the stop event");
    return -1;
  }
  if (http_.Bind() != 0) {
    RelayLog(config_.logLevel, LogLevel::kError, "cannot listen on %s port %d",
             Printable(config_.address).c_str(), config_.port);
    return -1;
  }
  return 0;
}

int32_t RelayService::Run() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
  }
  std::thread sweeper([this] { SweepUntilStopped(); });
  const int32_t served = http_.Run(stopFd_.get());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    runEnded_ = true;
  }
  changed_.notify_all();
  sweeper.join();
  return served;
}

void RelayService::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  // The HTTP server and every wait on a server watch this descriptor.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = write(stopFd_.get(), &one, sizeof one);
  changed_.notify_all();
}

void RelayService::SweepUntilStopped() {
  const auto shortest = std::min(config_.idleTimeout, config_.linkIdleTimeout);
  const auto tick = std::clamp<std::chrono::milliseconds>(
      shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
  std::unique_lock<std::mutex> lock(mutex_);
  while (!runEnded_) {
    changed_.wait_for(lock, tick);
    if (stopping_ || runEnded_) continue;
    lock.unlock();
    table_.Sweep();
    lock.lock();
  }
}

bool RelayService::TakesPost(std::string_view path) {
  return path == "/archive" || path == "/proxy";
}

HttpAnswer RelayService::Get(const HttpHead& head) {
  if (head.path != "/health") return HttpAnswer{404, ""};
  if (head.method != "GET") return HttpAnswer{405, ""};
  return HttpAnswer{
      200, "{ \"status\" : \"ok\", \"conversations\" : " + std::to_string(table_.Size()) + " }"};
}

HttpAnswer RelayService::Refuse(const HttpHead& head, Outcome why, uint64_t length) {
  RelayLog(config_.logLevel, LogLevel::kError, "%s in=%llu status=%d %s",
           Printable(head.path).c_str(), static_cast<unsigned long long>(length), HttpStatusOf(why),
           OutcomeText(why));
  return HttpAnswer{HttpStatusOf(why), ErrorAnswer(kNewConnectionId, OutcomeText(why))};
}

HttpAnswer RelayService::Post(HttpRequest& request) {
  Exchange exchange;
  exchange.path = request.head.path;
  exchange.body = request.body.get();
  exchange.bodyLength = request.bodyLength;
  Outcome outcome = Relay(&exchange);
  request.body.reset();  // no longer needed; the answer may be large

  HttpAnswer answer;
  answer.status = HttpStatusOf(outcome);
  try {
    // Values that came before a failure still go to the client.
    answer.body = outcome == Outcome::kOk || !exchange.reply.empty()
                      ? ResultAnswer(exchange.answerId, exchange.reply)
                      : ErrorAnswer(exchange.answerId, OutcomeText(outcome));
  } catch (const std::bad_alloc&) {
    outcome = Outcome::kNoResources;
    answer.status = HttpStatusOf(outcome);
    answer.body = ErrorAnswer(exchange.answerId, OutcomeText(outcome));
  }
  LogExchange(exchange, outcome, answer.body.size());
  if (exchange.bodyLength >= kTrimBytes || answer.body.size() >= kTrimBytes) {
    // Freed buffers of a large exchange would otherwise stay with this
    // thread's arena for its next request.
    exchange.reply.clear();
    malloc_trim(0);
  }
  return answer;
}

Outcome RelayService::Relay(Exchange* exchange) {
  RelayRequest& request = exchange->request;
  Outcome outcome = ParseRelayRequest(exchange->body, exchange->bodyLength, &request);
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

  // A request that starts a conversation has its server checked first: a
  // refused one takes no place in the table.
  std::vector<ServerAddress> addresses;
  bool resolved = false;
  if (!table_.Holds(request.connectionId)) {
    outcome = ResolveAllowedServer(config_.allow, request.serverName, request.port, &addresses);
    if (outcome != Outcome::kOk) return outcome;
    resolved = true;
  }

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
    if (!resolved) {
      outcome = ResolveAllowedServer(config_.allow, request.serverName, request.port, &addresses);
    }
    std::unique_ptr<ServerLink> opened;
    if (outcome == Outcome::kOk) {
      outcome = ServerLink::Open(addresses, config_.replyTimeout, stopFd_.get(), &opened);
    }
    if (outcome != Outcome::kOk) {
      if (lease.fresh()) {
        // It never reached a server: nothing to continue.
        lease.Discard();
        exchange->answerId = kNewConnectionId;
      }
      return outcome;
    }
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
  if (outcome == Outcome::kOk || outcome == Outcome::kClosed) {
    // A server that closed before taking the whole request may have
    // answered first (a refusal): what it sent is its reply.
    ReplyShape shape;
    shape.tokens = &exchange->tokens;
    shape.loginService = exchange->loginService;
    shape.authentication = exchange->loginService && exchange->messageId == kAuthenticationMessage;
    shape.maxBytes = config_.maxReplyBytes;
    const Outcome read = ReadReply(link, shape, &exchange->reply);
    if (outcome == Outcome::kOk || !exchange->reply.empty()) outcome = read;
  }
  // Where the stream stands after a failure, or after bytes no descriptor
  // accounts for, is unknown: the next request starts afresh. After a
  // logoff the run is over: its connection goes now, not after idling.
  const bool loggedOff = !exchange->loginService && exchange->messageId == kLogoffMessage;
  if (!link.EndExchange() || outcome != Outcome::kOk || loggedOff) {
    links.erase(found);
    if (loggedOff) {
      RelayLog(config_.logLevel, LogLevel::kDebug, "conv=%s server=%s:%d closed after logoff",
               std::string(ShortId(lease->id)).c_str(), Printable(request.serverName).c_str(),
               request.port);
    }
  }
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
