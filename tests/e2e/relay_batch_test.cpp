// Runs one after another through one relay, as a nightly batch makes them:
// a run that has ended holds no connection to the server, so a server that
// takes only a few connections at once serves any number of runs in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive_services.h"

namespace {

using Clock = std::chrono::steady_clock;

class RelayBatchTest : public ArchiveServicesTest {};

TEST_F(RelayBatchTest, RunsPastTheServersConnectionLimitDoNotWait) {
  dir_.Write("doc.pdf", std::string(10 * 1024, 'x'));
  dir_.Write("doc.tag", "Name:Invoice 42\r\n");
  StartServer({"--max-connections", "2"});
  StartRelay();
  for (int i = 1; i <= 5; ++i) {
    const auto started = Clock::now();
    const ChildRun run =
        Sorvenel({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-b", "doc.pdf"});
    EXPECT_EQ(run.status.code, 0) << "run " << i << "\n" << run.err;
    // A run that found every connection held by finished runs would wait
    // until the server drops an idle one (30 s).
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "run " << i;
  }
}

}  // namespace
