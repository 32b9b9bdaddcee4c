// The services a sorvenel run talks to in end-to-end tests: the archive
// server and the relay, each a child process on a free loopback port, and
// runs of sorvenel against them. Both services are stopped (SIGTERM, then
// reaped) when the fixture ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

class ArchiveServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("server.ini",
               "[users]\nalice = secret\n[sids]\nS-1-5-21-9 = bob\n[types]\nINVOICE = 300\n");
  }
  void TearDown() override {
    StopRelay();
    StopServer();
  }

  // Starts the archive server with `extra` options.
  void StartServer(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {QVCS_ARCHIVE_SERVER_PATH, "--port",  "0",     "--config",
                                     dir_.File("server.ini"),  "--store", Store(), "--key-file",
                                     dir_.File("keys")};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(server_->Start(args));
    serverPort_ = ListeningPort(*server_);
    ASSERT_NE(serverPort_, 0) << server_->Output(ChildProcess::kErr);
  }

  // Starts the relay, forwarding to loopback servers, with `extra` options.
  void StartRelay(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {QVCS_RELAY_PATH, "--port", "0", "--reply-timeout", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    relay_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(relay_->Start(args));
    relayPort_ = ListeningPort(*relay_);
    ASSERT_NE(relayPort_, 0) << relay_->Output(ChildProcess::kErr);
  }

  void StopServer() { Stop(server_); }
  void StopRelay() { Stop(relay_); }

  // A sorvenel run against the services: relay URL, server and port given.
  // `environment` holds further NAME=value settings of its environment.
  ChildRun Sorvenel(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {}) {
    return RunTool(SORVENEL_PATH, args, environment);
  }

  // A run of `program` (the tool or a build of it) with the same settings,
  // `environment` entries added to the test's.
  ChildRun RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {program,
                                     "-H",
                                     relayScheme_ + "://127.0.0.1:" + std::to_string(relayPort_),
                                     "-s",
                                     "127.0.0.1",
                                     "-o",
                                     std::to_string(serverPort_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> entries = {"SORVENEL_REGISTRY=" + dir_.File(registryFile_)};
    entries.insert(entries.end(), environment.begin(), environment.end());
    ChildRun run = RunChild(argv, ChildProcess::EnvironmentWith(entries), dir_.path().string());
    EXPECT_TRUE(run.status.exited) << run.err;
    return run;
  }

  // What the store holds, as --dump shows it.
  std::string Dump() {
    const ChildRun run = RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", Store(), "--dump"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    return run.out;
  }

  // The server's request log so far.
  std::string ServerLog() const { return server_ ? server_->Output(ChildProcess::kErr) : ""; }

  std::string Store() const { return dir_.File("store.db"); }

  TempDir dir_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> relay_;
  int serverPort_ = 0;
  int relayPort_ = 0;
  std::string relayScheme_ = "http";         // of the relay URL the tool is given
  std::string registryFile_ = "absent.ini";  // in dir_: the tool's registry file

 private:
  static void Stop(std::unique_ptr<ChildProcess>& service) {
    if (!service) return;
    service->Signal(SIGTERM);
    const ChildProcess::Status status = service->Wait(std::chrono::seconds(30));
    EXPECT_TRUE(status.exited && status.code == 0) << service->Output(ChildProcess::kErr);
    service.reset();
  }
};
