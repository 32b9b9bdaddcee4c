// A program run as a child process of a test.
//
// The child gets the arguments and environment given (or the test's own
// environment), standard input from /dev/null, and optionally a working
// directory. Its standard output and error are captured separately by a
// reader thread that drains both pipes all the time, so a chatty child
// never blocks on a full pipe while the test waits for something else.
// Waiting has a timeout after which the child is killed; a ChildProcess
// that goes out of scope kills (SIGKILL) and reaps a child still running.
//
//   ChildProcess relay;
//   ASSERT_TRUE(relay.Start({QVCS_RELAY_PATH, "--port", "0"}));
//   ASSERT_TRUE(relay.WaitForOutput(ChildProcess::kOut, "listening on", 10s));
//   ...
//   relay.Signal(SIGTERM);
//   EXPECT_EQ(relay.Wait(10s).code, 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  enum Stream { kOut = 0, kErr = 1 };

  struct Status {
    bool exited = false;  // ended by exit(); `code` holds its status
    int code = -1;
    int signal = 0;         // the signal that ended it, or 0
    bool timedOut = false;  // Wait's timeout passed and the child was killed
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Reap(0);
    }
    FinishReading();
  }

  // The test's environment with NAME=value entries replaced or added.
  static std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const std::string& o : overrides) {
        const std::size_t eq = o.find('=');
        if (entry.substr(0, entry.find('=')) == std::string_view(o).substr(0, eq)) replaced = true;
      }
      if (!replaced) result.emplace_back(entry);
    }
    result.insert(result.end(), overrides.begin(), overrides.end());
    return result;
  }

  // Starts argv[0] (a path). False, with errno set, when it cannot be run.
  bool Start(const std::vector<std::string>& argv,
             const std::optional<std::vector<std::string>>& environment = std::nullopt,
             const std::string& workingDirectory = "") {
    if (pid_ > 0 || argv.empty()) {
      errno = EINVAL;
      return false;
    }
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
      CloseAll({out[0], out[1]});
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!workingDirectory.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> env;
    if (environment) env = Pointers(*environment);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(),
                               environment ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    CloseAll({out[1], err[1]});
    if (rc != 0) {
      CloseAll({out[0], err[0]});
      errno = rc;
      return false;
    }
    pid_ = pid;
    reader_ = std::thread([this, o = out[0], e = err[0]] { ReadLoop(o, e); });
    return true;
  }

  pid_t pid() const { return pid_; }

  bool Signal(int signal) { return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0; }

  // Waits until `text` has appeared on `stream`. False when the timeout
  // passes, or both streams end, first.
  bool WaitForOutput(Stream stream, std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return text_[stream].find(text) != std::string::npos || readerDone_;
    }) && text_[stream].find(text) != std::string::npos;
  }

  // What the child has written on `stream` so far.
  std::string Output(Stream stream) const {
    std::lock_guard lock(mutex_);
    return text_[stream];
  }

  // Waits for the child to end; after `timeout` it is killed. Then reads
  // what is left of its output.
  Status Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && !reaped_ && !Reap(WNOHANG)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        Reap(0);
        status_.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FinishReading();
    return status_;
  }

 private:
  static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
  }

  static void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) ::close(fd);
  }

  // True once the child has been reaped and its status recorded.
  bool Reap(int options) {
    int raw = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &raw, options);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    reaped_ = true;
    status_.exited = WIFEXITED(raw);
    status_.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    status_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return true;
  }

  void ReadLoop(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0 && !stop_.load()) {
      const int ready = ::poll(fds, 2, 50);
      if (ready < 0 && errno != EINTR) break;
      for (int i = 0; i < 2 && ready > 0; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          std::lock_guard lock(mutex_);
          text_[i].append(buffer, static_cast<std::size_t>(got));
          changed_.notify_all();
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (const pollfd& p : fds) {
      if (p.fd >= 0) ::close(p.fd);
    }
    std::lock_guard lock(mutex_);
    readerDone_ = true;
    changed_.notify_all();
  }

  // Lets the reader reach the end of both streams; a descendant that keeps
  // them open gets a few seconds, then the reader stops anyway.
  void FinishReading() {
    if (!reader_.joinable()) return;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(5), [&] { return readerDone_; });
    }
    stop_ = true;
    reader_.join();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  Status status_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_[2];
  bool readerDone_ = false;
};

// The port in a "...: listening on 127.0.0.1:NNNNN" line, 0 when the
// service did not print one in time.
inline int ListeningPort(ChildProcess& service) {
  if (!service.WaitForOutput(ChildProcess::kOut, "listening on", std::chrono::seconds(30))) {
    return 0;
  }
  const std::string out = service.Output(ChildProcess::kOut);
  constexpr std::string_view kLine = "listening on 127.0.0.1:";
  const std::size_t at = out.find(kLine);
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + kLine.size());
}

// Runs a program to its end (or kills it after `timeout`).
struct ChildRun {
  bool started = false;
  ChildProcess::Status status;
  std::string out;
  std::string err;
};

inline ChildRun RunChild(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& environment = std::nullopt,
                         const std::string& workingDirectory = "",
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  ChildProcess child;
  ChildRun run;
  run.started = child.Start(argv, environment, workingDirectory);
  if (!run.started) return run;
  run.status = child.Wait(timeout);
  run.out = child.Output(ChildProcess::kOut);
  run.err = child.Output(ChildProcess::kErr);
  return run;
}
