/*
 * Runs an HTTP/1.x server: one thread owns every connection in an epoll loop that reads heads and
 * bodies, writes answers and closes connections past their deadline, while worker threads run POST
 * handlers. A complete POST body moves its connection to the jobs queue, unregistered; a worker
 * answers it, frees the body, pushes the answer to the done queue and writes the eventfd so the
 * loop takes and writes it. A connection then goes back to reading the next head, or closes,
 * lingering first when the client may still be sending.
 */
#include "http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "chunked_body.h"

namespace qvcs::relay {

namespace {

using Clock = std::chrono::steady_clock;

// How often deadlines are looked at, and so how late past its deadline a
// connection may be closed.
constexpr int kTickMillis = 50;
// Extra time a body or an answer gets per MiB: a slowest rate it must keep.
constexpr std::chrono::milliseconds kPerMiB{1000};
// Bytes read from one connection before the others get their turn.
constexpr std::size_t kReadTurn = std::size_t{8} << 20;
constexpr std::size_t kHeadRead = 16 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::seconds(5);
// After running out of descriptors, accepting waits this long.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// One second per whole MiB on top of base: 3.5 MiB gives base plus 3000 ms, and less than 1 MiB
// adds nothing.
std::chrono::milliseconds Allowance(std::chrono::milliseconds base, uint64_t bytes) {
  return base + kPerMiB * static_cast<int64_t>(bytes >> 20);
}

const char* Reason(int32_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Error";
  }
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace

// Counts `bytes` against the shared counter for as long as the reservation lives; a moved-from or
// default one holds nothing and gives nothing back.
BodyReservation::BodyReservation(std::atomic<uint64_t>* counter, uint64_t bytes)
    : counter_(counter), bytes_(bytes) {
  counter_->fetch_add(bytes_);
}

BodyReservation::BodyReservation(BodyReservation&& other) noexcept
    : counter_(std::exchange(other.counter_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    if (counter_ != nullptr) counter_->fetch_sub(bytes_);
    counter_ = std::exchange(other.counter_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

BodyReservation::~BodyReservation() {
  if (counter_ != nullptr) counter_->fetch_sub(bytes_);
}

// `index` is kept equal to the connection's place in connections_ so Close can remove it by
// swapping with the last. Only the loop thread touches a connection, except `request` while the
// phase is kBusy.
struct HttpServer::Connection {
  enum class Phase { kHead, kBody, kChunked, kBusy, kWriting, kLinger };
  ClientStream stream;
  std::size_t index = 0;  // in connections_
  Phase phase = Phase::kHead;
  uint32_t watched = 0;  // events registered; 0: not registered
  Clock::time_point deadline;
  std::string input;  // head bytes, and what came after them
  HttpRequest request;
  std::size_t filled = 0;  // body bytes received
  ChunkedBody chunked;
  std::string chunkedData;
  std::string interim;  // "100 Continue" not yet sent
  std::string head;     // the answer's head, then its body
  std::string body;
  std::size_t sent = 0;
  bool closeAfter = false;
  bool unreadBody = false;  // the client may still be sending a body nobody reads
};

HttpServer::HttpServer(HttpServerConfig config, HttpHandler* handler)
    : config_(std::move(config)), handler_(handler) {}

HttpServer::~HttpServer() = default;

// Tries each address getaddrinfo gives until one binds and listens, and records the port actually
// bound (the kernel's choice when the configured port is 0). A name that does not resolve gives no
// address, and -1 is returned.
int32_t HttpServer::Bind() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(config_.port);
  if (getaddrinfo(config_.address.c_str(), service.c_str(), &hints, &found) != 0) {
    found = nullptr;
  }
  for (addrinfo* at = found; at != nullptr && !listen_; at = at->ai_next) {
    UniqueFd fd(socket(at->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) continue;
    const int on = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) continue;
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listen_ = std::move(fd);
  }
  if (found != nullptr) freeaddrinfo(found);
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!listen_ || !epoll_ || !wake_) return -1;
  return 0;
}

// Needs a successful Bind; returns once stopped, after in-flight requests end or the grace time
// passes, and after every worker has been joined.
int32_t HttpServer::Run(int stopFd) {
  if (!listen_ || !epoll_ || !wake_) return -1;
  // TLS sessions write on their sockets without MSG_NOSIGNAL: a client gone
  // away must fail the write, not end the process. Only this thread writes,
  // so SIGPIPE is held back here, and one left pending is taken before the
  // caller's mask comes back.
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t callerMask;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &callerMask);
  epoll_event event{};
  event.events = EPOLLIN;
  // Each registration carries a tag in data.ptr: the listener's or the eventfd's address, the stop
  // marker's, or a Connection pointer, which the loop tells apart by comparing.
  event.data.ptr = &listen_;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &event);
  event.data.ptr = &wake_;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
  static int stopMarker = 0;
  event.data.ptr = &stopMarker;
  epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stopFd, &event);

  for (int32_t i = 0; i < config_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });

  Clock::time_point stopBy{};
  epoll_event events[256];
  for (;;) {
    // Once stopping, the loop ends when no connection is with a worker or writing an answer, or
    // when the grace time is over.
    if (stopping_) {
      const bool inFlight = std::any_of(connections_.begin(), connections_.end(), [](auto& c) {
        return c->phase == Connection::Phase::kBusy || c->phase == Connection::Phase::kWriting;
      });
      if (!inFlight || Clock::now() >= stopBy) break;
    }
    // The timeout makes CheckDeadlines run at least every tick, even with no events.
    const int ready = epoll_wait(epoll_.get(), events, 256, kTickMillis);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < ready; ++i) {
      void* const tag = events[i].data.ptr;
      if (tag == &listen_) {
        Accept();
      } else if (tag == &wake_) {
        TakeDone();
      } else if (tag == &stopMarker) {
        if (stopping_) continue;
        // No new requests: the listener goes, and so do connections that
        // have nothing in flight. The stop descriptor stays readable.
        stopping_ = true;
        stopBy = Clock::now() + kStopGrace;
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, stopFd, nullptr);
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listen_.get(), nullptr);
        listen_.Reset();
        // Backwards, since Close moves the last connection into the closed one's place, and that
        // one has already been looked at.
        for (std::size_t c = connections_.size(); c-- > 0;) {
          Connection* connection = connections_[c].get();
          if (connection->phase != Connection::Phase::kBusy &&
              connection->phase != Connection::Phase::kWriting) {
            Close(connection);
          }
        }
        // Events of this round may name connections just closed.
        break;
      } else {
        Serve(static_cast<Connection*>(tag), events[i].events);
      }
    }
    CheckDeadlines();
  }

  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so a worker waiting on work_ cannot miss it.
    workersEnd_ = true;
  }
  work_.notify_all();
  // Workers finish the jobs still queued before they return, so the joins wait for those.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  done_.clear();
  jobs_.clear();
  // Connections go only after the joins, when no worker holds a pointer to one; answers left in
  // done_ are dropped unsent.
  connections_.clear();
  const timespec none{0, 0};
  // A zero timeout takes each pending SIGPIPE until none is left.
  while (sigtimedwait(&brokenPipe, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  return 0;
}

// At most 64 connections per event so the loop goes on to the others; the listener stays readable
// while more wait, and epoll reports it again.
void HttpServer::Accept() {
  for (int taken = 0; taken < 64; ++taken) {
    UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // With no descriptor free the listener would stay readable and wake the loop every round, so
      // it leaves epoll until CheckDeadlines puts it back after kAcceptPause.
      if (OutOfDescriptors(errno)) {
        RelayLog(config_.logLevel, LogLevel::kError, "out of descriptors: new connections wait");
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listen_.get(), nullptr);
        acceptPaused_ = true;
        acceptPausedUntil_ = Clock::now() + kAcceptPause;
      }
      return;
    }
    const int on = 1;
    // Small answers leave at once instead of waiting for more bytes to join them.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->stream = ClientStream(std::move(fd), config_.tls);
    if (!connection->stream.ok()) {
      RelayLog(config_.logLevel, LogLevel::kError, "no TLS session for a new connection");
      continue;
    }
    connection->index = connections_.size();
    // The request timeout starts now: the first head must come within it.
    connection->deadline = Clock::now() + config_.requestTimeout;
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    Watch(raw, EPOLLIN);
  }
}

// Calls epoll only when `events` differs from what is registered: ADD from nothing, MOD between
// sets, DEL for 0.
void HttpServer::Watch(Connection* connection, uint32_t events) {
  if (connection->watched == events) return;
  epoll_event event{};
  event.events = events;
  event.data.ptr = connection;
  if (events == 0) {
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection->stream.fd(), nullptr);
  } else {
    epoll_ctl(epoll_.get(), connection->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD,
              connection->stream.fd(), &event);
  }
  connection->watched = events;
}

// Removes in constant time by moving the last connection into this slot; the Connection is
// destroyed, so callers must not use the pointer afterwards.
void HttpServer::Close(Connection* connection) {
  Watch(connection, 0);
  const std::size_t index = connection->index;
  if (index + 1 != connections_.size()) {
    connections_[index] = std::move(connections_.back());
    connections_[index]->index = index;
  }
  connections_.pop_back();
}

void HttpServer::Serve(Connection* connection, uint32_t events) {
  using Phase = Connection::Phase;
  // A pending "100 Continue" goes out whenever the socket is writable, before the phase's own
  // work; once all of it is sent only reading is watched.
  if (!connection->interim.empty() && (events & EPOLLOUT) != 0) {
    const iovec piece{connection->interim.data(), connection->interim.size()};
    const int64_t n = connection->stream.Write(&piece, 1);
    if (n == ClientStream::kBroken) return Close(connection);
    if (n > 0) connection->interim.erase(0, static_cast<std::size_t>(n));
    if (connection->interim.empty()) Watch(connection, EPOLLIN);
  }
  switch (connection->phase) {
    case Phase::kHead: return ReadInput(connection);
    case Phase::kBody:
    case Phase::kChunked: return ReadBody(connection);
    case Phase::kWriting: return Write(connection);
    case Phase::kLinger: return Linger(connection);
    case Phase::kBusy: return;
  }
}

void HttpServer::ReadInput(Connection* connection) {
  std::string& input = connection->input;
  const std::size_t before = input.size();
  // Reads straight into the string's new tail, which is cut back to the bytes actually read, none
  // on end or error.
  input.resize(before + kHeadRead);
  // As large as a TLS record's bytes can be: a read takes a whole record.
  static_assert(kHeadRead >= 16 * 1024);
  const int64_t n = connection->stream.Read(input.data() + before, kHeadRead);
  input.resize(before + static_cast<std::size_t>(std::max<int64_t>(n, 0)));
  if (n <= 0) return Stalled(connection, n);
  Process(connection);
}

// Takes the head in `input` if it is complete, and goes on with it.
void HttpServer::Process(Connection* connection) {
  std::string& input = connection->input;
  const std::size_t end = HeadEnd(input);
  if (end == 0) {
    // No blank line within kMaxHeadBytes: refused without waiting for more.
    if (input.size() > kMaxHeadBytes) Refuse(connection, Outcome::kBadBody);
    return;
  }
  HttpHead& head = connection->request.head;
  if (end > kMaxHeadBytes || !ParseHttpHead(std::string_view(input).substr(0, end), &head)) {
    return Refuse(connection, Outcome::kBadBody);
  }
  input.erase(0, end);
  const bool hasBody = head.chunked || (head.hasLength && head.length > 0);
  if (head.method != "POST") {
    // A body on any other method is refused, and the connection closes after.
    if (hasBody) return Refuse(connection, Outcome::kBadBody);
    return Answer(connection, handler_->Get(head), false);
  }
  if (!handler_->TakesPost(head.path)) {
    // Answered 404 without reading the body; if one is coming, the connection lingers to drain it,
    // then closes.
    connection->unreadBody = hasBody;
    return Answer(connection, HttpAnswer{404, ""}, hasBody);
  }
  StartBody(connection);
}

void HttpServer::StartBody(Connection* connection) {
  HttpRequest& request = connection->request;
  const HttpHead& head = request.head;
  // A chunked body's size is unknown here: maxBodyBytes is checked as it arrives and the budget in
  // Dispatch.
  const uint64_t length = head.chunked ? 0 : head.length;
  if (length > config_.maxBodyBytes) return Refuse(connection, Outcome::kTooLarge);
  // Bodies up to kSmallBodyBytes skip the budget; a larger one is refused when, together with the
  // bodies already held, it would pass bodyBudget.
  if (length > kSmallBodyBytes && bodyBytes_.load() + length > config_.bodyBudget) {
    return Refuse(connection, Outcome::kOverloaded);
  }
  if (!head.chunked) {
    request.body.reset(new (std::nothrow) char[length + config_.bodyPadding]);
    if (!request.body) return Refuse(connection, Outcome::kNoResources);
    std::memset(request.body.get() + length, 0, config_.bodyPadding);
    request.bodyLength = static_cast<std::size_t>(length);
    // Counted until the worker drops the reservation after the handler returns.
    request.reservation = BodyReservation(&bodyBytes_, length);
  }
  connection->phase = head.chunked ? Connection::Phase::kChunked : Connection::Phase::kBody;
  // The body's time adds to the deadline set for the head: a 10 MiB body gets 10 more seconds, a
  // chunked one none.
  connection->deadline += Allowance(std::chrono::milliseconds(0), length);
  if (head.expectContinue) {
    connection->interim = kContinue;
    // Writable readiness is watched too so the interim answer goes out.
    Watch(connection, EPOLLIN | EPOLLOUT);
  }
  // Bytes that came with the head belong to the body (and what follows it
  // to the next request).
  std::string& input = connection->input;
  if (head.chunked) {
    std::size_t used = 0;
    const ChunkedBody::Status status = connection->chunked.Feed(
        input.data(), input.size(), &used, &connection->chunkedData, config_.maxBodyBytes);
    // After kDone, what Feed did not use is the next request and stays in `input`.
    input.erase(0, used);
    if (status == ChunkedBody::Status::kBad) {
      return Refuse(connection,
                    connection->chunked.overLimit() ? Outcome::kTooLarge : Outcome::kBadBody);
    }
    if (status == ChunkedBody::Status::kDone) return Dispatch(connection);
    return;
  }
  // Bytes past the body's length stay in `input` for the next request.
  const std::size_t take = std::min<std::size_t>(input.size(), request.bodyLength);
  std::memcpy(request.body.get(), input.data(), take);
  input.erase(0, take);
  connection->filled = take;
  if (connection->filled == request.bodyLength) Dispatch(connection);
}

// Reads at most kReadTurn bytes per event so one connection cannot keep the loop to itself; what
// is left keeps the socket readable. A fixed body asks for no more than the bytes still missing,
// so none of the next request lands in it.
void HttpServer::ReadBody(Connection* connection) {
  HttpRequest& request = connection->request;
  std::size_t turn = 0;
  while (turn < kReadTurn) {
    char scratch[64 * 1024];
    const bool chunked = connection->phase == Connection::Phase::kChunked;
    char* into = chunked ? scratch : request.body.get() + connection->filled;
    const std::size_t room = chunked ? sizeof scratch : request.bodyLength - connection->filled;
    const int64_t n = connection->stream.Read(into, room);
    if (n <= 0) return Stalled(connection, n);
    const auto got = static_cast<std::size_t>(n);
    turn += got;
    if (!chunked) {
      connection->filled += got;
      if (connection->filled == request.bodyLength) {
        TakePending(connection);
        return Dispatch(connection);
      }
      continue;
    }
    std::size_t used = 0;
    const ChunkedBody::Status status = connection->chunked.Feed(
        scratch, got, &used, &connection->chunkedData, config_.maxBodyBytes);
    if (status == ChunkedBody::Status::kBad) {
      return Refuse(connection,
                    connection->chunked.overLimit() ? Outcome::kTooLarge : Outcome::kBadBody);
    }
    if (status == ChunkedBody::Status::kDone) {
      // Bytes of this read after the last chunk belong to the next request.
      connection->input.append(scratch + used, got - used);
      return Dispatch(connection);
    }
  }
}

// A read that got no bytes: the connection ends, or waits for the socket
// readiness the stream needs (and for writing too while "100 Continue" is
// still to go).
void HttpServer::Stalled(Connection* connection, int64_t result) {
  if (result != ClientStream::kAgain) return Close(connection);
  const uint32_t interim = connection->interim.empty() ? 0u : uint32_t{EPOLLOUT};
  Watch(connection, EPOLLIN | connection->stream.Waits() | interim);
}

// Bytes a TLS session took off the socket after a body's last ones belong
// to the next request: the socket will not say they are there.
void HttpServer::TakePending(Connection* connection) {
  std::string& input = connection->input;
  // Reads exactly what the session holds, until it holds nothing or a read fails.
  while (connection->stream.Pending() > 0) {
    const std::size_t before = input.size();
    input.resize(before + connection->stream.Pending());
    const int64_t n = connection->stream.Read(input.data() + before, input.size() - before);
    input.resize(before + static_cast<std::size_t>(std::max<int64_t>(n, 0)));
    if (n <= 0) return;
  }
}

void HttpServer::Dispatch(Connection* connection) {
  HttpRequest& request = connection->request;
  if (connection->phase == Connection::Phase::kChunked) {
    // Collected piece by piece; now into one padded buffer like any body.
    const std::string& data = connection->chunkedData;
    // The chunked body's budget check, now that its size is known.
    if (data.size() > kSmallBodyBytes && bodyBytes_.load() + data.size() > config_.bodyBudget) {
      return Refuse(connection, Outcome::kOverloaded);
    }
    request.body.reset(new (std::nothrow) char[data.size() + config_.bodyPadding]);
    if (!request.body) return Refuse(connection, Outcome::kNoResources);
    std::memcpy(request.body.get(), data.data(), data.size());
    std::memset(request.body.get() + data.size(), 0, config_.bodyPadding);
    request.bodyLength = data.size();
    request.reservation = BodyReservation(&bodyBytes_, data.size());
    // Swapping with an empty string frees the collected bytes, which clear would keep.
    std::string().swap(connection->chunkedData);
  }
  connection->phase = Connection::Phase::kBusy;
  // An unsent "100 Continue" is dropped: the body is already here, and the answer goes out without
  // it.
  connection->interim.clear();
  // No events while a worker has the request; CheckDeadlines and stopping leave kBusy connections
  // alone too.
  Watch(connection, 0);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(connection);
  }
  work_.notify_one();
}

void HttpServer::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Returns only once told to end with the queue empty, so jobs queued before the end still run.
    work_.wait(lock, [this] { return workersEnd_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Connection* connection = jobs_.front();
    jobs_.pop_front();
    // The handler runs without the mutex, so other workers and the loop go on.
    lock.unlock();
    HttpAnswer answer;
    try {
      answer = handler_->Post(connection->request);
    } catch (const std::bad_alloc&) {
      // Running out of memory in the handler still gives the client an answer.
      answer = handler_->Refuse(connection->request.head, Outcome::kNoResources, 0);
    }
    // The body goes back to the system before the answer is written.
    connection->request.body.reset();
    connection->request.reservation = BodyReservation();
    lock.lock();
    done_.push_back(Done{connection, std::move(answer)});
    const uint64_t one = 1;
    // The eventfd's counter adds up the writes: one readable event stands for any number of
    // answers.
    [[maybe_unused]] const ssize_t ignored = write(wake_.get(), &one, sizeof one);
  }
}

void HttpServer::TakeDone() {
  uint64_t count = 0;
  // One read takes the whole count and leaves the eventfd unreadable until the next answer.
  [[maybe_unused]] const ssize_t ignored = read(wake_.get(), &count, sizeof count);
  std::deque<Done> done;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Swapped under the mutex and answered without it, so workers are not held up by writing.
    done.swap(done_);
  }
  for (Done& finished : done) Answer(finished.connection, std::move(finished.answer), false);
}

void HttpServer::Refuse(Connection* connection, Outcome why) {
  const HttpHead& head = connection->request.head;
  connection->unreadBody = true;
  // Every refusal closes after its answer, and unreadBody makes Finish linger to drain what the
  // client still sends.
  Answer(connection, handler_->Refuse(head, why, head.hasLength ? head.length : 0), true);
}

void HttpServer::Answer(Connection* connection, HttpAnswer answer, bool close) {
  // Closes after the answer when asked to, when the server is stopping, or when the request did
  // not keep the connection alive.
  connection->closeAfter = close || stopping_ || !connection->request.head.keepAlive;
  char head[160];
  const int length =
      std::snprintf(head, sizeof head,
                    "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: "
                    "%zu\r\n%s\r\n",
                    answer.status, Reason(answer.status), answer.body.size(),
                    connection->closeAfter ? "Connection: close\r\n" : "");
  // An interim answer not yet sent goes first; its client waits for it.
  connection->head = connection->interim + std::string(head, static_cast<std::size_t>(length));
  connection->interim.clear();
  connection->body = std::move(answer.body);
  connection->sent = 0;
  connection->phase = Connection::Phase::kWriting;
  // The answer gets the request timeout plus a second per MiB of body: a 5 MiB body gets 5 seconds
  // more.
  connection->deadline = Clock::now() + Allowance(config_.requestTimeout, connection->body.size());
  Write(connection);
}

// Sends the unsent part of head and body together from offset `sent`: with a 100-byte head, sent
// 40 gives the head's last 60 bytes and the whole body, sent 130 the body from byte 30.
void HttpServer::Write(Connection* connection) {
  const std::size_t total = connection->head.size() + connection->body.size();
  while (connection->sent < total) {
    iovec pieces[2];
    int count = 0;
    const std::size_t headSize = connection->head.size();
    if (connection->sent < headSize) {
      pieces[count++] = {connection->head.data() + connection->sent, headSize - connection->sent};
    }
    const std::size_t bodyAt = connection->sent > headSize ? connection->sent - headSize : 0;
    if (bodyAt < connection->body.size()) {
      pieces[count++] = {connection->body.data() + bodyAt, connection->body.size() - bodyAt};
    }
    const int64_t n = connection->stream.Write(pieces, count);
    // The next event calls Write again from the same offset, so the same bytes are offered, as the
    // stream requires.
    if (n == ClientStream::kAgain) return Watch(connection, connection->stream.Waits());
    if (n < 0) return Close(connection);
    connection->sent += static_cast<std::size_t>(n);
  }
  Finish(connection);
}

void HttpServer::Finish(Connection* connection) {
  if (connection->closeAfter) {
    if (!connection->unreadBody) return Close(connection);
    // Closing now, with the client's bytes unread, would reset the
    // connection and could take the answer with it: say that nothing more
    // comes, and drain what the client still sends for a moment.
    connection->stream.ShutdownWrite();
    connection->phase = Connection::Phase::kLinger;
    connection->deadline = Clock::now() + kLingerTime;
    return Watch(connection, EPOLLIN);
  }
  // Ready for the next request, which may already be in `input`.
  std::string input = std::move(connection->input);
  connection->request = HttpRequest();
  connection->filled = 0;
  connection->chunked = ChunkedBody();
  std::string().swap(connection->head);
  std::string().swap(connection->body);
  connection->input = std::move(input);
  connection->phase = Connection::Phase::kHead;
  connection->deadline = Clock::now() + config_.requestTimeout;
  Watch(connection, EPOLLIN);
  if (!connection->input.empty()) Process(connection);
}

// Up to 16 reads of 64 KiB are dropped per event; the peer's end or an error closes the
// connection, and so does the linger deadline.
void HttpServer::Linger(Connection* connection) {
  char scratch[64 * 1024];
  for (int i = 0; i < 16; ++i) {
    const int64_t n = connection->stream.Read(scratch, sizeof scratch);
    if (n <= 0) return Stalled(connection, n);
  }
}

void HttpServer::CheckDeadlines() {
  const auto now = Clock::now();
  // Accepting resumes once the pause is over, unless stopping has removed the listener.
  if (acceptPaused_ && now >= acceptPausedUntil_ && listen_) {
    acceptPaused_ = false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listen_;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &event);
  }
  for (std::size_t i = connections_.size(); i-- > 0;) {
    Connection* connection = connections_[i].get();
    // A connection with a worker has no deadline; any other past its deadline closes, walked
    // backwards for the same reason as in Run.
    if (connection->phase != Connection::Phase::kBusy && now >= connection->deadline) {
      Close(connection);
    }
  }
}

}  // namespace qvcs::relay
