// The archive server: a listener, a thread per connection, a clean stop.
// With a login port, a second listener whose calls the login service
// serves (login_service.h).
//
// Open binds the listener and opens the store; Run accepts callers until
// Stop and serves each connection on a thread of its own, at most
// maxConnections at once (further callers wait in the listen backlog until
// a thread is free). Stop, from any thread or a signal-watching loop, makes
// Run return after every call has ended and every thread is joined: the
// calls' waits watch one stop descriptor, so ending them touches no socket
// of another thread (whose number may have been reused).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "archive_service.h"
#include "archive_store.h"
#include "login_service.h"
#include "platform/unique_fd.h"
#include "server/listener.h"
#include "server/server_call.h"
#include "server_config.h"

namespace qvcs::archive_server {

class ArchiveServer {
 public:
  explicit ArchiveServer(ServerConfig config);
  ~ArchiveServer();
  ArchiveServer(const ArchiveServer&) = delete;
  ArchiveServer& operator=(const ArchiveServer&) = delete;

  // Applies the library-wide settings (level, key file, call timeout),
  // opens the store and binds the listener. 0, or -1 with `error` set.
  int32_t Open(std::string* error);

  // The port listened on, once open.
  int32_t port() const;
  // The login service's port, or -1 when it is not served.
  int32_t loginPort() const;

  // Serves until Stop. `poll` is called between accepts (every 200 ms at
  // the latest), e.g. to look for a stop signal.
  template <typename Poll>
  void Run(Poll&& poll) {
    while (!stopping_.load()) {
      poll();
      AcceptOne();
    }
    EndAll();
  }

  void Stop() { stopping_.store(true); }

 private:
  struct Worker {
    std::thread thread;
    std::unique_ptr<QvCSCall> call;
    std::atomic<bool> done{false};
  };

  void AcceptOne();
  void ReapFinished();
  void EndAll();

  ServerConfig config_;
  std::unique_ptr<ArchiveStore> store_;
  std::unique_ptr<QvCSListener> listener_;
  std::unique_ptr<QvCSListener> loginListener_;  // none: not served
  LoginSessions loginSessions_;
  LoginContext loginContext_;
  UniqueFd stopFd_;  // readable once the calls are to end
  ServiceContext context_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::list<Worker> workers_;
};

}  // namespace qvcs::archive_server
