/*
 * Exercises ChildProcess and RunChild: full capture of both output streams, environment and
 * working directory passing, an empty input, waiting for output, signals, kills on timeout or
 * destruction, and reporting of a program that cannot start.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, CapturesBothStreamsInFullWithoutBlockingTheChild) {
  // Far more than a pipe holds, on both streams at once.
  const ChildRun run = RunChild({"/bin/sh", "-c",
                                 "head -c 1000000 /dev/zero | tr '\\0' e >&2 & "
                                 "head -c 1500000 /dev/zero | tr '\\0' o; wait; exit 3"});
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 3);
  EXPECT_EQ(run.out, std::string(1500000, 'o'));
  EXPECT_EQ(run.err, std::string(1000000, 'e'));
}

TEST(ChildProcess, PassesEnvironmentWorkingDirectoryAndNoInput) {
  const TempDir dir;
  const ChildRun run =
      RunChild({"/bin/sh", "-c", "printf '%s|%s|' \"$PROBE\" \"$(pwd)\"; cat"},
               ChildProcess::EnvironmentWith({"PROBE=hello"}), dir.path().string());
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "hello|" + dir.path().string() + "|");

  // A full environment list replaces the inherited one, so HOME is unset.
  const ChildRun bare = RunChild({"/bin/sh", "-c", "printf '%s' \"${HOME:-unset}\""},
                                 std::vector<std::string>{"PATH=/usr/bin:/bin"});
  EXPECT_EQ(bare.out, "unset");
}

TEST(ChildProcess, WaitsForOutputAndSignals) {
  ChildProcess child;
  // exec lets SIGTERM reach sleep directly, so the status shows the signal rather than an exit.
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "echo ready; exec sleep 60"}));
  EXPECT_TRUE(child.WaitForOutput(ChildProcess::kOut, "ready\n", 60s));
  EXPECT_TRUE(child.Signal(SIGTERM));
  const ChildProcess::Status status = child.Wait(60s);
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_FALSE(status.timedOut);
  // Once the streams have ended, waiting for more text gives up at once.
  EXPECT_FALSE(child.WaitForOutput(ChildProcess::kOut, "never", 60s));
}

TEST(ChildProcess, KillsAChildThatOutlivesItsTimeoutOrItsOwner) {
  // A 100 ms timeout ends the child with SIGKILL and marks it as timed out.
  const ChildRun run = RunChild({"/bin/sh", "-c", "exec sleep 60"}, std::nullopt, "", 100ms);
  EXPECT_TRUE(run.status.timedOut);
  EXPECT_EQ(run.status.signal, SIGKILL);

  pid_t pid = -1;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "exec sleep 60"}));
    pid = child.pid();
  }
  // Only a reaped child gives ESRCH; an unreaped zombie would still accept kill(pid, 0).
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, AProgramThatCannotRunIsReported) {
  ChildProcess child;
  // Start reports the failed exec through errno, and RunChild sets started to false.
  EXPECT_FALSE(child.Start({"/nonexistent/program"}));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(RunChild({"/nonexistent/program"}).started);
}

}  // namespace
