// The archive server: a listener, a thread per connection, a clean stop.
//
// Open binds the listener and opens the store; Run accepts callers until
// Stop and serves each connection on a thread of its own, at most
// maxConnections at once (further callers wait in the listen backlog until
// a thread is free). Stop, from any thread or a signal-watching loop, makes
// Run return after it has shut down every open connection and joined every
// thread.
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
#include "protocol/connection.h"
#include "server_config.h"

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
    std::unique_ptr<QvCSConnection> call;
    int socket = -1;  // the call's socket as accepted, for the stop
    std::atomic<bool> done{false};
  };

  void AcceptOne();
  void ReapFinished();
  void EndAll();

  ServerConfig config_;
  std::unique_ptr<ArchiveStore> store_;
  std::unique_ptr<QvCSConnection> listener_;
  ServiceContext context_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::list<Worker> workers_;
};
