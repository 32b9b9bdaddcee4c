/*
 * Runs the archive server's event loop and worker pool. Open creates one epoll set watching a wake
 * eventfd, the main listener and an optional login listener. ServeOnce, called repeatedly on Run's
 * thread, accepts callers into connections_; when an idle connection's one-shot watch fires, it
 * queues that connection for WorkerLoop threads, which Serve one request and re-arm the watch. The
 * shared bookkeeping (connections_, waiting_, busy_, freeWorkers_, listener arming, quit_,
 * workers_) is guarded by lock_, and each Connection is owned by its entry in connections_. Open
 * must succeed before Run, and Finish closes the listeners, drains the requests and joins the
 * workers.
 */
#include "archive_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "server/server_key.h"

namespace qvcs::archive_server {

namespace {

// Pending-connection backlog passed to each listen.
constexpr int32_t kBacklog = 1024;
// Longest epoll wait, which bounds how long Run goes between calls of poll and how late a sweep
// can start.
constexpr int kWaitMs = 200;
constexpr int kEventsPerWait = 64;
// Descriptors kept for the store, spools, listeners and the like.
constexpr int64_t kSpareDescriptors = 64;
constexpr int32_t kLeastConnections = 1024;
// The pause after an accept that failed.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// Idle calls are looked at once a second.
constexpr auto kSweepEvery = std::chrono::seconds(1);

// Markers of the listeners and the wake-up in the event data.
char kMainMarker;
char kLoginMarker;
char kWakeMarker;

// Raises the descriptor limit to its hard limit; the connections the limit
// then allows, but at least kLeastConnections.
int32_t ConnectionsAllowed() {
  rlimit limit{};
  // The soft limit is raised only when it is below the hard one, then read back because setrlimit
  // may fail and leave it unchanged.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Capped at 1 << 20 (1048576) before the arithmetic. For example, a limit of 4096 gives 4032
  // connections, 1000 gives 936 which is raised to 1024, and any limit above 65600 gives 65536.
  const int64_t open = static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  return static_cast<int32_t>(
      std::clamp<int64_t>(open - kSpareDescriptors, kLeastConnections, 65536));
}

void Signal(const UniqueFd& fd) {
  const uint64_t one = 1;
  // An eventfd is readable once its counter is nonzero, so adding 1 is enough, and the write's
  // result is not needed.
  [[maybe_unused]] const ssize_t written = write(fd.get(), &one, sizeof one);
}

}  // namespace

ArchiveServer::ArchiveServer(ServerConfig config) : config_(std::move(config)) {}

ArchiveServer::~ArchiveServer() {
  // epoll_ is set only by Open and cleared at the end of Finish, so a server opened but not yet
  // finished is stopped and drained here.
  if (epoll_) {
    stopping_.store(true);
    Finish();
  }
}

int32_t ArchiveServer::Open(std::string* error) {
  // Both eventfds are non-blocking, so the wake read in ServeOnce and the write in Signal never
  // block.
  stopFd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  wakeFd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!stopFd_ || !wakeFd_ || !epoll_) {
    *error = "cannot create the server's events";
    return -1;
  }
  // These are library-wide settings, so they reach every call the process serves, not just this
  // object's.
  serverProtocolLevel = config_.level;
  listenerReportsRequests = config_.logLevel == LogLevel::kDebug;
  SetServerKeyFileName(config_.keyFile);
  callTimeoutMs = static_cast<int32_t>(config_.callTimeout.count());
  // Called even when a limit is configured, so the descriptor limit is raised either way; a
  // configured 0 takes the computed value.
  const int32_t allowed = ConnectionsAllowed();
  if (config_.maxConnections == 0) config_.maxConnections = allowed;
  StoreOptions options;
  options.durable = config_.durable;
  // The idle limit is truncated to whole seconds and never falls below one; 500 ms becomes 1 s.
  options.sessionIdle =
      std::max(std::chrono::seconds(1),
               std::chrono::duration_cast<std::chrono::seconds>(config_.sessionIdle));
  store_ = ArchiveStore::Open(config_.storeFile, error, std::move(options));
  if (!store_) return -1;
  listener_ = QvCSListen(config_.port, kBacklog, config_.address.c_str());
  if (!listener_) {
    *error = "cannot listen on " + config_.address + " port " + std::to_string(config_.port);
    return -1;
  }
  const std::filesystem::path storeDirectory =
      std::filesystem::path(config_.storeFile).parent_path();
  // A store file named without a directory has an empty parent, so the services use "." instead.
  context_ = ServiceContext{&config_, store_.get(),
                            storeDirectory.empty() ? "." : storeDirectory.string(), &budget_};
  // A negative login port means no login listener, so loginListener_ stays null and loginPort()
  // reports -1.
  if (config_.loginPort >= 0) {
    loginListener_ = QvCSListen(config_.loginPort, kBacklog, config_.address.c_str());
    if (!loginListener_) {
      *error = "cannot listen on " + config_.address + " login port " +
               std::to_string(config_.loginPort);
      return -1;
    }
    // The login context carries the main listener's port.
    loginContext_ =
        LoginContext{&config_.accounts.login, &config_.accounts, config_.address, port(),
                     &loginSessions_,         config_.logLevel};
  }
  // The wake fd and the listeners are watched level-triggered without EPOLLONESHOT, which matches
  // listenersArmed_ starting as true.
  const auto add = [&](int fd, void* marker) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = marker;
    return epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  };
  if (!add(wakeFd_.get(), &kWakeMarker) || !add(listener_->socket.get(), &kMainMarker) ||
      (loginListener_ && !add(loginListener_->socket.get(), &kLoginMarker))) {
    *error = "cannot watch the listeners";
    return -1;
  }
  // Starts the clock for the first idle sweep.
  lastSweep_ = std::chrono::steady_clock::now();
  return 0;
}

int32_t ArchiveServer::port() const { return QvCSListenerPort(listener_.get()); }

int32_t ArchiveServer::loginPort() const {
  return loginListener_ ? QvCSListenerPort(loginListener_.get()) : -1;
}

void ArchiveServer::Stop() {
  // The flag is set before the wake, so Run's loop sees it as soon as epoll_wait returns rather
  // than up to kWaitMs later.
  stopping_.store(true);
  if (wakeFd_) Signal(wakeFd_);
}

void ArchiveServer::Watch(Connection* connection, bool add) {
  epoll_event event{};
  // EPOLLONESHOT disables the socket after one event until Watch re-arms it with EPOLL_CTL_MOD, so
  // a connection is never queued twice while a worker holds it. EPOLLRDHUP also wakes it when the
  // caller hangs up.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = connection;
  epoll_ctl(epoll_.get(), add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, connection->call->socket.get(),
            &event);
}

void ArchiveServer::ServeOnce() {
  epoll_event events[kEventsPerWait];
  const int count = epoll_wait(epoll_.get(), events, kEventsPerWait, kWaitMs);
  for (int i = 0; i < count; ++i) {
    void* what = events[i].data.ptr;
    if (what == &kWakeMarker) {
      uint64_t value = 0;
      // Reading resets the counter; otherwise the level-triggered wake fd would fire on every
      // wait.
      [[maybe_unused]] const ssize_t got = read(wakeFd_.get(), &value, sizeof value);
    } else if (what == &kMainMarker) {
      Accept(listener_.get(), false);
    } else if (what == &kLoginMarker) {
      Accept(loginListener_.get(), true);
    } else {
      // An idle call's next request begins (or the caller went).
      const std::lock_guard guard(lock_);
      auto* connection = static_cast<Connection*>(what);
      // busy_ counts requests that are queued or being served; WorkerLoop lowers it, and Finish
      // waits for it to reach 0.
      connection->busy = true;
      ++busy_;
      waiting_.push_back(connection);
      // Every waiting request has a worker, while the pool may grow.
      if (static_cast<int32_t>(waiting_.size()) > freeWorkers_ &&
          static_cast<int32_t>(workers_.size()) < kMaxWorkers) {
        // The new thread counts as free until it takes a request. For example, with 3 waiting and
        // 2 free workers one thread is started; at kMaxWorkers, requests wait for a worker to
        // finish.
        workers_.emplace_back([this] { WorkerLoop(); });
        ++freeWorkers_;
      }
      workReady_.notify_one();
    }
  }
  const auto now = std::chrono::steady_clock::now();
  // A sweep runs at most once per kSweepEvery and only after the events are handled, so it may
  // come up to kWaitMs late.
  if (now - lastSweep_ >= kSweepEvery) {
    lastSweep_ = now;
    const std::lock_guard guard(lock_);
    CloseIdleLocked(false);
  }
}

void ArchiveServer::Accept(QvCSListener* listener, bool login) {
  std::unique_lock guard(lock_);
  // At the limit nothing is accepted: the listeners are disarmed, and the caller stays in the
  // backlog until a close re-arms them.
  if (static_cast<int32_t>(connections_.size()) >= config_.maxConnections) {
    ArmListenersLocked();
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->call = std::make_unique<QvCSCall>();
  // Every call's waits watch the shared stop fd, so Finish can end them all with one Signal.
  connection->call->stopFd = stopFd_.get();
  connection->login = login;
  const int32_t accepted = QvCSAcceptCall(listener, connection->call.get(), 0);
  if (accepted < 0) {
    // Out of descriptors (a limit set above what the system gives): the
    // caller stays in the backlog, and the loop does not spin on it.
    guard.unlock();
    std::this_thread::sleep_for(kAcceptBackoff);
    return;
  }
  // 0 means no call was accepted, and the unique_ptr frees the unused Connection.
  if (accepted == 0) return;
  connection->idleSince = std::chrono::steady_clock::now();
  Connection* raw = connection.get();
  // connections_ owns the Connection, keyed by the same address that epoll hands back as event
  // data.
  connections_.emplace(raw, std::move(connection));
  Watch(raw, true);
  // Re-evaluated because this call may have taken the last slot.
  ArmListenersLocked();
}

void ArchiveServer::ArmListenersLocked() {
  // A full house stops watching the listeners: callers wait in the
  // backlog until a call closes.
  const bool arm =
      !stopping_.load() && static_cast<int32_t>(connections_.size()) < config_.maxConnections;
  // epoll is touched only when the wanted state changes, so repeated calls cost nothing.
  if (arm == listenersArmed_) return;
  listenersArmed_ = arm;
  const auto set = [&](const std::unique_ptr<QvCSListener>& listener, void* marker) {
    // A listener already closed by Finish is skipped.
    if (!listener || !listener->socket) return;
    epoll_event event{};
    // EPOLL_CTL_MOD with no events keeps the listener registered but silent, so re-arming needs no
    // fresh add.
    event.events = arm ? static_cast<uint32_t>(EPOLLIN) : 0u;
    event.data.ptr = marker;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener->socket.get(), &event);
  };
  set(listener_, &kMainMarker);
  set(loginListener_, &kLoginMarker);
}

void ArchiveServer::CloseLocked(Connection* connection) {
  if (connection->call->socket) {
    // Removed from the epoll set while the descriptor is still open.
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection->call->socket.get(), nullptr);
  }
  if (connection->login) EndLoginCall(loginContext_, connection->call.get());
  connection->call->socket.Reset();
  // Erasing destroys the Connection, so the pointer must not be used after this.
  connections_.erase(connection);
  // A slot has opened, so the listeners may be armed again.
  ArmListenersLocked();
}

void ArchiveServer::CloseIdleLocked(bool all) {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    // The iterator is advanced before CloseLocked erases the entry it pointed to.
    Connection* connection = (it++)->first;
    // A connection that has served no request gets the call timeout, and one that has gets the
    // session idle limit. For example, with a 10 s call timeout a new caller silent for 11 s is
    // closed at the next sweep, but a busy connection is never closed here, even when all is set.
    const auto limit = connection->served ? config_.sessionIdle : config_.callTimeout;
    if (!connection->busy && (all || connection->idleSince < now - limit)) {
      CloseLocked(connection);
    }
  }
}

void ArchiveServer::WorkerLoop() {
  std::unique_lock guard(lock_);
  for (;;) {
    // Wakes for queued work or for quit_, and queued work is taken first even when quitting.
    workReady_.wait(guard, [&] { return quit_ || !waiting_.empty(); });
    // The thread ends only when quit_ is set and the queue is empty.
    if (waiting_.empty()) return;
    Connection* connection = waiting_.front();
    waiting_.pop_front();
    --freeWorkers_;
    // The lock is released while serving, so Run's thread and the other workers can go on.
    guard.unlock();
    Serve(connection);
    guard.lock();
    ++freeWorkers_;
    --busy_;
    // Finish waits on allIdle_ until busy_ reaches 0.
    if (busy_ == 0) allIdle_.notify_all();
  }
}

void ArchiveServer::Serve(Connection* connection) {
  QvCSCall* call = connection->call.get();
  // The request deadline bounds only this request; resetting it to max afterwards keeps it off the
  // idle wait.
  call->deadline = std::chrono::steady_clock::now() + config_.requestDeadline;
  const bool goesOn =
      connection->login ? ServeLoginRequest(loginContext_, call) : ServeRequest(context_, call);
  call->deadline = std::chrono::steady_clock::time_point::max();
  // A stopping server answers the request in progress, then ends its call.
  if (goesOn && stopping_.load()) QvCSFinishCall(call);
  const std::lock_guard guard(lock_);
  connection->busy = false;
  connection->served = true;
  // The connection closes if its socket is gone (the caller left, a send failed or the call was
  // finished) or the server is stopping.
  if (!call->socket || stopping_.load()) {
    CloseLocked(connection);
    return;
  }
  // idleSince restarts, so the sweep measures idle time from the end of this request.
  connection->idleSince = std::chrono::steady_clock::now();
  Watch(connection, false);
}

void ArchiveServer::Finish() {
  // epoll_ is cleared at the end, so a second call, such as the destructor's after Run, returns
  // here.
  if (!epoll_) return;
  std::unique_lock guard(lock_);
  // No new callers, no call waiting between requests.
  for (auto* listener : {&listener_, &loginListener_}) {
    if (*listener && (*listener)->socket) {
      epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, (*listener)->socket.get(), nullptr);
      (*listener)->socket.Reset();
    }
  }
  // Busy connections survive this pass; their workers close them after serving because stopping_
  // is set.
  CloseIdleLocked(true);
  // Requests in progress are answered within the grace time, else cut off.
  if (!allIdle_.wait_for(guard, config_.grace, [&] { return busy_ == 0; })) {
    // The stop fd ends the waits for bytes of every call still being served, and the wait below
    // then lasts until their workers report back.
    Signal(stopFd_);
    allIdle_.wait(guard, [&] { return busy_ == 0; });
  }
  quit_ = true;
  workReady_.notify_all();
  // The threads are moved out and joined without the lock, because each worker needs lock_ to see
  // quit_ and return.
  std::vector<std::thread> workers = std::move(workers_);
  guard.unlock();
  for (std::thread& worker : workers) worker.join();
  guard.lock();
  // Any connection still open once the workers are gone is closed before the epoll set is
  // released.
  CloseIdleLocked(true);
  epoll_.Reset();
}

}  // namespace qvcs::archive_server
