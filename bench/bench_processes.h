// Child processes of the end-to-end benchmarks: the services and the tool
// started, waited for and measured.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// A child with standard output to `out` and standard error to /dev/null.
// Forked rather than spawned with a shared address space: a child's peak
// resident memory (ru_maxrss) starts from its parent's memory at the fork,
// so it must not share the parent's own high-water mark.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_WRONLY);
  if (output < 0 || null < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
    _exit(127);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// A new directory for a benchmark's files, named after it and this
// process: in memory (/dev/shm) where there is one, so the disk is not what
// is measured, else in the temporary directory.
inline std::filesystem::path BenchDirectory(const std::string& name) {
  const std::filesystem::path memory = "/dev/shm";
  std::error_code error;
  const std::filesystem::path dir =
      (std::filesystem::is_directory(memory, error) ? memory
                                                    : std::filesystem::temp_directory_path()) /
      (name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Stops the services started with Spawn (SIGTERM, then reaped; -1 for one
// that was not started) and removes the directory they worked in.
inline void StopServices(std::initializer_list<pid_t> services, const std::filesystem::path& dir) {
  for (pid_t pid : services) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port of the service's "listening on ...:PORT" line, once written.
inline int WaitForPort(const std::string& out) {
  for (int tries = 0; tries < 300; ++tries) {
    const std::string text = ReadFile(out);
    const std::size_t at = text.find("listening on ");
    const std::size_t end = text.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) {
      return std::atoi(text.c_str() + text.rfind(':', end) + 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A value of /proc/PID/status ("VmRSS", "VmHWM"), in bytes; -1 when the
// process or the value is not there.
inline int64_t ProcessMemory(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(std::string(name) + ":", 0) == 0) {
      return std::stoll(line.substr(std::string(name).size() + 1)) * 1024;
    }
  }
  return -1;
}

// Runs a program to its end. The wall time in seconds, its peak resident
// memory in bytes and the CPU time it used (user and system, seconds); a
// negative time when it failed.
struct Outcome {
  double seconds = -1;
  uint64_t peak = 0;
  double cpu = 0;
};

inline double CPUSecondsOf(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline Outcome Measure(const std::vector<std::string>& args, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(args, out);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {took.count(), static_cast<uint64_t>(usage.ru_maxrss) * 1024, CPUSecondsOf(usage)};
}
