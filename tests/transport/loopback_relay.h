// A relay stand-in for the transport's tests: an HTTP server on a free
// loopback port, inside the test process, that records every request and
// answers as the test scripts it. Started by the constructor, stopped (and
// its threads joined) by the destructor.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/bounded_wait.h"

class LoopbackRelay {
 public:
  struct Request {
    std::string path;
    std::string contentType;
    std::string body;
    httplib::Headers headers;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackRelay() : LoopbackRelay(std::make_unique<httplib::Server>(), "http") {}

  // Serves with `server` (an httplib::SSLServer for https).
  LoopbackRelay(std::unique_ptr<httplib::Server> server, std::string scheme)
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Handler handler;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request.path, request.get_header_value("Content-Type"), request.body,
                             request.headers});
        handler = handler_;
      }
      handler(request, response);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      ADD_FAILURE() << "the relay stand-in cannot listen on a loopback port";
      return;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only heard once the server runs.
    const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server_->is_running()) ADD_FAILURE() << "the relay stand-in never started serving";
  }

  ~LoopbackRelay() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  // The base URL, "http://127.0.0.1:<port>", followed by `path`.
  std::string Url(std::string_view path = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Every later request is answered with `status` and `body`.
  void Answer(int status, std::string body) {
    Script([status, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
  }

  void Script(Handler handler) {
    const std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<Request> requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  Handler handler_ = [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content("{ \"connectionId\" : \"c0\", \"result\" : [] }", "application/json");
  };
  std::vector<Request> requests_;
};
