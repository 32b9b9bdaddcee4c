// The qvcs-relay program itself: its listening line, an exchange through
// it, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "relay_fixture.h"
#include "support/bounded_wait.h"

// Declared here so that `posix_spawn` can hand the test's own environment to the relay.
extern char** environ;

namespace qvcs::relay {

namespace {

// Owns one spawned relay process. `pid` is -1 when spawning failed or the child has been reaped,
// and the destructor and `StopWith` rely on that to avoid waiting twice.
struct Program {
  pid_t pid = -1;
  std::FILE* out = nullptr;  // its standard output

  // Starts the relay with `args`; its standard error is discarded.
  explicit Program(std::vector<std::string> args) {
    // The child's standard output goes into the write end via dup2, and the child closes its copy
    // of the read end. If `pipe` fails, `pid` stays -1 and `out` stays null, so `ReadLine` returns
    // "".
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // argv[0] is the program path. The `char*` pointers point into `args`, which outlives the
    // `posix_spawn` call.
    args.insert(args.begin(), QVCS_RELAY_PATH);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, QVCS_RELAY_PATH, &actions, nullptr, argv.data(), ::environ) != 0)
      pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end; otherwise `fgets` would never see end of file after the
    // child exits.
    close(pipeFds[1]);
    out = fdopen(pipeFds[0], "r");
  }

  // A relay still running, for example after a failed assertion, is killed and reaped so no
  // process outlives the test.
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out != nullptr) std::fclose(out);
  }

  // Returns one line with its trailing newline, at most 255 characters, or "" at end of file or
  // when there is no pipe.
  std::string ReadLine() {
    char line[256] = "";
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) return "";
    return line;
  }

  // The exit status after `signal`, or -1.
  int StopWith(int signal) {
    // Reaps the child and clears `pid`. A child that ended by a signal rather than an exit yields
    // -1, so 0 means a deliberate clean exit.
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(RelayProgram, ServesUntilSigtermThenStopsCleanly) {
  // Fulfilled by the stuck server once the request reaches it, so SIGTERM is sent only while an
  // exchange is truly pending.
  std::promise<void> gotRequest;
  ScriptedServer answering([](PeerSide& side) {
    // The request is 12 bytes: a 4-byte integer plus 8 data bytes. The two 32-bit values answer
    // descriptor "H".
    if (side.Read(12)) side.Write(ReplyBytes().U32(265).U32(1).bytes);
    side.WaitForClose();
  });
  ScriptedServer stuck([&](PeerSide& side) {
    if (side.Read(12)) gotRequest.set_value();
    side.WaitForClose();
  });
  // Port 0 leaves the choice of port to the relay, which announces it. For "...127.0.0.1:40123\n",
  // the text after the last colon gives 40123, because `stoi` stops at the newline.
  Program relay({"--port", "0", "--reply-timeout", "60"});
  const std::string line = relay.ReadLine();
  ASSERT_EQ(line.rfind("qvcs-relay: listening on 127.0.0.1:", 0), 0u) << line;
  const int32_t port = std::stoi(line.substr(line.rfind(':') + 1));

  const Answer answer =
      Exchange(port, {.port = answering.port()}, {Int(0), Data(std::string(8, '\1'))}, "H");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.rest, ResultOf({Int(265), Int(1)}));

  // An exchange still waiting on its server ends with the stop.
  auto waiting = std::async(std::launch::async, [&] {
    return Exchange(port, {.port = stuck.port()}, {Int(0), Data(std::string(8, '\1'))}, "H");
  });
  auto requested = gotRequest.get_future();
  ASSERT_TRUE(ReadyWithin(requested)) << "the server never got the request";
  // The pending exchange must end with "relay stopping" rather than by its reply timeout, and the
  // process must still exit with status 0.
  EXPECT_EQ(relay.StopWith(SIGTERM), 0);
  EXPECT_EQ(waiting.get().rest, ErrorOf("relay stopping"));
}

// A bad option value writes nothing to standard output and exits with 2. `--help` prints the usage
// line there and exits with 0. Each `pid` is cleared after the manual `waitpid` so the destructor
// does not signal a reaped process.
TEST(RelayProgram, UsageErrorsExitWithTwoAndHelpWithZero) {
  Program bad({"--port", "x"});
  EXPECT_EQ(bad.ReadLine(), "");
  int status = 0;
  waitpid(bad.pid, &status, 0);
  bad.pid = -1;
  EXPECT_EQ(WEXITSTATUS(status), 2);

  Program help({"--help"});
  EXPECT_EQ(help.ReadLine().rfind("usage: qvcs-relay", 0), 0u);
  waitpid(help.pid, &status, 0);
  help.pid = -1;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace qvcs::relay
