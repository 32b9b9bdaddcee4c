#include "archive_server.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>
#include <utility>

#include "server/server_key.h"

namespace qvcs::archive_server {

namespace {

constexpr int32_t kBacklog = 64;
constexpr int32_t kAcceptWaitMs = 200;

}  // namespace

ArchiveServer::ArchiveServer(ServerConfig config) : config_(std::move(config)) {}

ArchiveServer::~ArchiveServer() {
  stopping_.store(true);
  EndAll();
}

int32_t ArchiveServer::Open(std::string* error) {
  stopFd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stopFd_) {
    *error = "cannot create the stop event";
    return -1;
  }
  serverProtocolLevel = config_.level;
  SetServerKeyFileName(config_.keyFile);
  callTimeoutMs = static_cast<int32_t>(config_.callTimeout.count());
  store_ = ArchiveStore::Open(config_.storeFile, error);
  if (!store_) return -1;
  listener_ = QvCSListen(config_.port, kBacklog, config_.address.c_str());
  if (!listener_) {
    *error = "cannot listen on " + config_.address + " port " + std::to_string(config_.port);
    return -1;
  }
  context_ = ServiceContext{&config_, store_.get()};
  if (config_.loginPort >= 0) {
    loginListener_ = QvCSListen(config_.loginPort, kBacklog, config_.address.c_str());
    if (!loginListener_) {
      *error = "cannot listen on " + config_.address + " login port " +
               std::to_string(config_.loginPort);
      return -1;
    }
    loginContext_ = LoginContext{&config_.accounts.login, &config_.accounts, config_.address,
                                 port(), &loginSessions_};
  }
  return 0;
}

int32_t ArchiveServer::port() const { return QvCSListenerPort(listener_.get()); }

int32_t ArchiveServer::loginPort() const {
  return loginListener_ ? QvCSListenerPort(loginListener_.get()) : -1;
}

void ArchiveServer::AcceptOne() {
  ReapFinished();
  {
    const std::lock_guard guard(lock_);
    if (static_cast<int32_t>(workers_.size()) >= config_.maxConnections) {
      // Every thread is busy: callers wait in the backlog meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitMs / 4));
      return;
    }
  }
  // A caller on either port.
  pollfd ready[2] = {{listener_->socket.get(), POLLIN, 0},
                     {loginListener_ ? loginListener_->socket.get() : -1, POLLIN, 0}};
  if (poll(ready, 2, kAcceptWaitMs) <= 0) return;
  const bool login = (ready[0].revents & POLLIN) == 0;
  auto call = std::make_unique<QvCSCall>();
  call->stopFd = stopFd_.get();
  if (QvCSAcceptCall(login ? loginListener_.get() : listener_.get(), call.get(), 0) != 1) return;
  const std::lock_guard guard(lock_);
  Worker& worker = workers_.emplace_back();
  worker.call = std::move(call);
  worker.thread = std::thread([this, &worker, login] {
    if (login) {
      ServeLoginCall(loginContext_, worker.call.get(), stopping_);
    } else {
      ServeCall(context_, worker.call.get(), stopping_);
    }
    worker.done.store(true);
  });
}

void ArchiveServer::ReapFinished() {
  const std::lock_guard guard(lock_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ArchiveServer::EndAll() {
  const std::lock_guard guard(lock_);
  // Every wait of every call watches the stop descriptor: a thread waiting
  // for its caller's bytes wakes up, sees the stop and ends.
  if (stopFd_) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_.get(), &one, sizeof one);
  }
  for (Worker& worker : workers_) worker.thread.join();
  workers_.clear();
}

}  // namespace qvcs::archive_server
