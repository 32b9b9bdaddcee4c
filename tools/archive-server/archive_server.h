// The archive server: listeners, the calls they accept, a pool of threads
// that serves requests, and a clean stop. With a login port, a second
// listener whose calls the login service serves (login_service.h).
//
// Open binds the listeners and opens the store; Run accepts callers and
// serves them until Stop. A call costs no thread while it waits for its
// next request: one thread (Run's) watches every idle call, and hands a
// call whose next request begins to a worker, which serves that one
// request (bounded by the request deadline) and gives the call back. The
// pool grows as requests wait, up to kMaxWorkers, so callers that send
// slowly hold a worker each but cannot keep others out. At most
// maxConnections calls are open at once (further callers wait in the
// listen backlog). A call that sends no first request within the call
// timeout is closed, and so is one idle for longer than the session idle
// limit.
//
// Stop, from any thread or the signal-watching `poll` of Run, makes Run
// stop accepting, close every idle call, and wait (at most the grace time)
// for the requests in progress to be answered; their calls then close.
// Only a request still going at the end of the grace time is cut off (its
// waits for bytes end, so nothing of it is stored); an answer that has
// been decided is always sent. The calls' waits watch one stop
// descriptor, so ending them touches no socket of another thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_service.h"
#include "archive_store.h"
#include "login_service.h"
#include "payload_spool.h"
#include "platform/unique_fd.h"
#include "server/listener.h"
#include "server/server_call.h"
#include "server_config.h"

namespace qvcs::archive_server {

// Threads serving requests at once, at most.
inline constexpr int32_t kMaxWorkers = 256;
// Bytes of payload all calls hold in memory at once, at most.
inline constexpr int64_t kPayloadBudgetBytes = int64_t{256} << 20;

class ArchiveServer {
 public:
  explicit ArchiveServer(ServerConfig config);
  ~ArchiveServer();
  ArchiveServer(const ArchiveServer&) = delete;
  ArchiveServer& operator=(const ArchiveServer&) = delete;

  // Applies the library-wide settings (level, key file, call timeout,
  // reports), raises the descriptor limit, opens the store and binds the
  // listeners. 0, or -1 with `error` set.
  int32_t Open(std::string* error);

  // The port listened on, once open.
  int32_t port() const;
  // The login service's port, or -1 when it is not served.
  int32_t loginPort() const;
  // The connections open at most at once.
  int32_t maxConnections() const { return config_.maxConnections; }
  // Payload bytes the requests in progress hold in memory now.
  int64_t payloadBytesInMemory() const { return budget_.used(); }

  // Serves until Stop. `poll` is called between waits (every 200 ms at
  // the latest), e.g. to look for a stop signal.
  template <typename Poll>
  void Run(Poll&& poll) {
    while (!stopping_.load()) {
      poll();
      ServeOnce();
    }
    Finish();
  }

  void Stop();

 private:
  struct Connection {
    std::unique_ptr<QvCSCall> call;
    bool login = false;
    bool busy = false;    // with a worker (or waiting for one)
    bool served = false;  // a request has been served
    std::chrono::steady_clock::time_point idleSince;
  };

  void ServeOnce();
  void Accept(QvCSListener* listener, bool login);
  void WorkerLoop();
  void Serve(Connection* connection);
  void Watch(Connection* connection, bool add);
  void CloseLocked(Connection* connection);  // under lock_
  void ArmListenersLocked();                 // under lock_
  void CloseIdleLocked(bool all);            // under lock_
  void Finish();

  ServerConfig config_;
  std::unique_ptr<ArchiveStore> store_;
  std::unique_ptr<QvCSListener> listener_;
  std::unique_ptr<QvCSListener> loginListener_;  // none: not served
  LoginSessions loginSessions_;
  LoginContext loginContext_;
  PayloadBudget budget_{kPayloadBudgetBytes};
  UniqueFd stopFd_;  // readable once the requests in progress are to end
  UniqueFd wakeFd_;  // readable when Run is to look at stopping_
  UniqueFd epoll_;
  ServiceContext context_;
  std::atomic<bool> stopping_{false};

  std::mutex lock_;
  std::condition_variable workReady_;  // requests waiting, or workers to quit
  std::condition_variable allIdle_;    // no request in progress
  std::map<Connection*, std::unique_ptr<Connection>> connections_;
  std::deque<Connection*> waiting_;  // requests begun, for a worker
  int32_t busy_ = 0;
  int32_t freeWorkers_ = 0;
  bool listenersArmed_ = true;
  bool quit_ = false;
  std::vector<std::thread> workers_;
  std::chrono::steady_clock::time_point lastSweep_;
};

}  // namespace qvcs::archive_server
