// What an operator meets: a failed run says why, a relay that never answers
// does not hold a run forever, a handle that is no number stores nothing,
// BLOBTYPE in the ini file names the type, --help and --version answer,
// the password leaves the process list, and a large upload shows progress
// on a terminal only.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive_services.h"
#include "support/bounded_wait.h"
#include "support/scripted_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;

class OperatorSafetyTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    StartServer({"--refuse-store", "7"});
    StartRelay();
    dir_.Write("doc.tag", "Name:value\n");
    dir_.Write("doc.pdf", "%PDF\n");
  }
  ChildRun Run(const std::vector<std::string>& args) { return Sorvenel(args); }
};

// Every failing run says why on standard error from -z 1 on; at the default
// level only where it would otherwise leave both streams empty, and never
// for incomplete settings or an empty password.
TEST_F(OperatorSafetyTest, EveryFailureSaysWhyInOneLine) {
  const std::string relay = "http://127.0.0.1:" + std::to_string(relayPort_);
  int closedPort = 0;
  const int closed = BindLoopback(0, &closedPort);  // bound, not listening
  const std::string server = std::to_string(serverPort_);
  const struct {
    std::vector<std::string> args;
    int code;
    const char* whyAtDefault;  // null: nothing at the default level
    const char* why;
  } cases[] = {
      {{"-u", "alice", "-p", "secret", "-o", "0"}, 4, nullptr, "incomplete settings: no port"},
      {{"-u", "alice", "-p", "Secret", "-t", "doc.tag"},
       12,
       "logon refused for user alice at 127.0.0.1",
       "logon refused for user alice at 127.0.0.1"},
      {{"-u", "alice", "-t", "doc.tag"}, 12, nullptr, "no password for user alice"},
      {{"-u", "alice", "-p", "secret", "-t", "doc.tag", "-b", "doc.pdf", "-y", "PDF"},
       113,
       "the server refused the document with error number 7",
       "the server refused the document with error number 7"},
      {{"-H", "http://127.0.0.1:" + std::to_string(closedPort), "-u", "alice", "-p", "secret", "-t",
        "doc.tag"},
       5,
       nullptr,
       "no connection to the archive server 127.0.0.1 ["},
      {{"-H", relay + "/wrong", "-u", "alice", "-p", "secret", "-t", "doc.tag"},
       5,
       nullptr,
       "answered HTTP 404"},
      {{"-o", std::to_string(closedPort), "-u", "alice", "-p", "secret", "-t", "doc.tag"},
       5,
       nullptr,
       "server unreachable"},
      {{"-u", "alice", "-p", "secret", "-t", "doc.tag", "-y", "NOPE"},
       13,
       nullptr,
       "the BLOB type NOPE is known neither here nor to the server"},
      {{"-u", "alice", "-p", "secret", "-n", "-t", "doc.tag", "-b", "abc"},
       101,
       nullptr,
       "-n takes the BLOB file argument as a BLOB handle, and abc is none"},
  };
  for (const auto& c : cases) {
    for (const char* level : {"0", "1"}) {
      std::vector<std::string> args = {"-z", level};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ChildRun run = Run(args);
      const std::string line = "sorvenel failed with exit code " + std::to_string(c.code) + ": ";
      EXPECT_EQ(run.status.code, c.code & 0xFF) << c.why;
      if (level[0] == '1') {
        EXPECT_THAT(run.err, HasSubstr(line)) << c.why;
        EXPECT_THAT(run.err, HasSubstr(c.why));
      } else if (c.whyAtDefault != nullptr) {
        EXPECT_THAT(run.err, HasSubstr(line + c.whyAtDefault));
      } else {
        EXPECT_THAT(run.err, Not(HasSubstr(line))) << c.why;
      }
    }
  }
  close(closed);
}

// A relay that takes the request and never answers: the run ends within the
// stall limit (here one second, from the registry file) with exit code 5.
TEST_F(OperatorSafetyTest, ARelayThatNeverAnswersEndsTheRunWithinTheStallLimit) {
  ScriptedServer silent([](PeerSide& side) { side.WaitForClose(); });
  dir_.Write("registry.ini", "[Software\\Corvane\\ReRover]\nStallTimeoutSeconds=1\n");
  const ChildRun run =
      RunChild({SORVENEL_PATH, "-H", "http://127.0.0.1:" + std::to_string(silent.port()), "-s",
                "127.0.0.1", "-o", "3002", "-u", "alice", "-p", "secret", "-t", "doc.tag"},
               ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir_.File("registry.ini")}),
               dir_.path().string(), std::chrono::seconds(20));
  ASSERT_TRUE(run.status.exited) << "the run did not end in time";
  EXPECT_EQ(run.status.code, 5);
  EXPECT_THAT(run.out, HasSubstr("Unable to connect to 127.0.0.1 [3002]"));
}

// With -n and a tag file the BLOB file is a handle: anything but a whole
// number from 1 to 4294967295 is refused before anything is sent.
TEST_F(OperatorSafetyTest, AHandleThatIsNoNumberStoresNothing) {
  for (const std::string handle : {"abc", "0", "12x", "4294967296", "-1", " 7"}) {
    const ChildRun run = Run({"-u", "alice", "-p", "secret", "-n", "-t", "doc.tag", "-b", handle});
    EXPECT_EQ(run.status.code, 101) << handle;
    EXPECT_EQ(run.out,
              "sorvenel: BLOB handle " + handle + " is not a whole number from 1 to 4294967295\n");
  }
  EXPECT_THAT(ServerLog(), Not(HasSubstr("message=6003")));  // not even a logon
  EXPECT_THAT(Dump(), Not(HasSubstr("document #")));
}

// BLOBTYPE in the ini file names the type the document is stored with, by
// each request the levels use.
TEST_F(OperatorSafetyTest, BLOBTYPEInTheIniFileNamesTheStoredType) {
  StopRelay();
  StopServer();
  dir_.Write("sorvenel.ini", "[DEFAULTS]\nBLOBTYPE=PDF\n");
  for (const char* level : {"259", "260", "261", "274"}) {
    StartServer({"--level", level});
    StartRelay();
    const ChildRun run = Run({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-b", "doc.pdf"});
    EXPECT_EQ(run.status.code, 0) << level << run.out << run.err;
    EXPECT_THAT(Dump(), HasSubstr("type=8 ")) << level;
    EXPECT_THAT(Dump(), Not(HasSubstr("type=1 "))) << level;
    StopRelay();
    StopServer();
  }
}

// The option letters a text documents: "-X" at the start of a help line,
// or after ".B"/".BI" following ".TP" in the man page.
std::set<char> HelpOptions(const std::string& help) {
  std::set<char> letters;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 4 && line.compare(0, 3, "  -") == 0 && std::isalpha(line[3]) &&
        line[4] == ' ') {
      letters.insert(line[3]);
    }
  }
  return letters;
}

std::set<char> ManOptions(const std::string& page) {
  std::set<char> letters;
  std::istringstream lines(page);
  bool afterTP = false;
  for (std::string line; std::getline(lines, line);) {
    for (const std::string macro : {".B \\-", ".BI \\-"}) {
      const std::size_t at = macro.size();
      if (afterTP && line.compare(0, at, macro) == 0 && line.size() > at &&
          std::isalpha(line[at]) && (line.size() == at + 1 || line[at + 1] == ' ')) {
        letters.insert(line[at]);
      }
    }
    afterTP = line == ".TP";
  }
  return letters;
}

TEST(SorvenelHelp, HelpAndVersionAnswerAndTheHelpAgreesWithTheManPage) {
  const ChildRun help = RunChild({SORVENEL_PATH, "--help"});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.err, "");
  std::ifstream file(std::string(SORVENEL_SOURCE_DIR) + "/docs/sorvenel.1");
  std::stringstream page;
  page << file.rdbuf();
  const std::set<char> documented = ManOptions(page.str());
  EXPECT_EQ(HelpOptions(help.out), documented);
  EXPECT_EQ(documented.size(), 26u);  // every letter of the option string
  for (const char* name :
       {"USERNAME", "SERVER", "PASSWORD", "PORT", "ROTATION", "BLOBTYPE", "DEBUG", "SOURCE",
        "DOCCOUNT", "LOGNAME", "HTTPProxyServerURL", "IsTrustedCertificate",
        "ConnectTimeoutSeconds", "StallTimeoutSeconds", "SORVENEL_REGISTRY", "TMPDIR"}) {
    EXPECT_THAT(help.out, HasSubstr(name));
    EXPECT_NE(page.str().find(name), std::string::npos) << name << " is not in sorvenel(1)";
  }

  const ChildRun version = RunChild({SORVENEL_PATH, "--version"});
  EXPECT_EQ(version.status.code, 0);
  EXPECT_THAT(version.out, testing::MatchesRegex("sorvenel [0-9.]+\nlibcurl/[0-9.]+.*\n"));
}

// The password given with -p is overwritten in the process's argument list
// (what ps and /proc show) while the run goes on.
TEST_F(OperatorSafetyTest, ThePasswordLeavesTheProcessList) {
  ScriptedServer silent([](PeerSide& side) { side.WaitForClose(); });
  ChildProcess run;
  ASSERT_TRUE(
      run.Start({SORVENEL_PATH, "-H", "http://127.0.0.1:" + std::to_string(silent.port()), "-s",
                 "127.0.0.1", "-o", "3002", "-u", "alice", "-ptopsecret", "-t", "doc.tag"},
                ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=" + dir_.File("none")}),
                dir_.path().string()));
  // By the time the relay holds the request the arguments are parsed.
  const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
  while (silent.accepted() == 0 && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  ASSERT_EQ(silent.accepted(), 1) << "the run never reached the relay";
  std::ifstream cmdline("/proc/" + std::to_string(run.pid()) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  EXPECT_THAT(arguments, Not(HasSubstr("topsecret")));
  EXPECT_THAT(arguments, HasSubstr("-pxxxxxxxxx"));
  run.Signal(SIGTERM);
  run.Wait(kTestWaitLimit);
}

// Runs sorvenel with its standard error on a pseudo-terminal and gives what
// appeared there.
std::string RunOnTerminal(const std::vector<std::string>& args, const std::string& directory,
                          int* code) {
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);  // only standard error stays on the terminal
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + kTestWaitLimit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the child has gone
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(terminal);
  return seen;
}

TEST_F(OperatorSafetyTest, ALargeUploadShowsProgressOnATerminalOnly) {
  StopServer();
  StartServer();
  dir_.Write("large.pdf", std::string(6 << 20, 'L'));
  const std::vector<std::string> args = {SORVENEL_PATH,
                                         "-H",
                                         "http://127.0.0.1:" + std::to_string(relayPort_),
                                         "-s",
                                         "127.0.0.1",
                                         "-o",
                                         std::to_string(serverPort_),
                                         "-u",
                                         "alice",
                                         "-p",
                                         "secret",
                                         "-t",
                                         "doc.tag",
                                         "-b",
                                         "large.pdf",
                                         "-y",
                                         "PDF",
                                         "-i",
                                         "absent.ini"};
  int code = -1;
  const std::string terminal = RunOnTerminal(args, dir_.path().string(), &code);
  EXPECT_EQ(code, 0) << terminal;
  EXPECT_THAT(terminal, testing::ContainsRegex("MiB of 8\\.0 MiB +[0-9]+% +[0-9.]+ MiB/s"));
  EXPECT_THAT(terminal, HasSubstr("\r                                "));  // erased at the end

  const ChildRun piped = Run({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-b", "large.pdf"});
  EXPECT_EQ(piped.status.code, 0);
  EXPECT_THAT(piped.err, Not(HasSubstr("MiB of")));
}

}  // namespace
