// Runs of sorvenel in which one allocation fails, for every allocation a
// normal run makes: storing one document, and validating a tag file. Each
// run ends with one of the run's documented exit codes and says so, never
// with a crash, a sanitizer report or a leak; a run that reports a handle
// has stored its document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive_services.h"

namespace {

using testing::HasSubstr;

class AllocationFailureTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    dir_.Write("doc.pdf", std::string(5000, 'p'));
    dir_.Write("doc.tag", "Name:Invoice 42\r\nDate:2024-01-02\r\n");
    StartServer();
    StartRelay();
  }

  ChildRun Probe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> all = {"-u", "alice", "-p", "secret"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> entries = environment_;
    entries.insert(entries.end(), env.begin(), env.end());
    return RunTool(SORVENEL_ALLOCATION_PROBE_PATH, all, entries);
  }

  // The number of allocations of a run of `args` in which none fails.
  std::uint64_t AllocationsOf(const std::vector<std::string>& args) {
    const std::string countFile = dir_.File("allocations");
    const ChildRun run = Probe(args, {"SORVENEL_ALLOCATION_COUNT=" + countFile});
    EXPECT_EQ(run.status.code, 0) << run.out << run.err;
    std::uint64_t count = 0;
    std::ifstream(countFile) >> count;
    return count;
  }

  // Runs `args` once per allocation, that allocation failing (a few runs
  // at a time), and checks how each run ended; gives the exit codes seen.
  std::set<int> FailEachAllocation(const std::vector<std::string>& args) {
    const std::uint64_t count = AllocationsOf(args);
    EXPECT_GT(count, 0u);
    std::vector<ChildRun> runs(count);
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kRunsAtOnce; ++w) {
      workers.emplace_back([&] {
        for (std::uint64_t i = next++; i < count; i = next++) {
          runs[i] = Probe(args, {"SORVENEL_FAIL_ALLOCATION=" + std::to_string(i + 1)});
        }
      });
    }
    for (std::thread& worker : workers) worker.join();

    std::set<int> codes;
    for (std::uint64_t i = 0; i < count && !testing::Test::HasFailure(); ++i) {
      const ChildRun& run = runs[i];
      SCOPED_TRACE("allocation " + std::to_string(i + 1) + " of " + std::to_string(count));
      EXPECT_TRUE(run.status.exited) << "signal " << run.status.signal << "\n" << run.err;
      EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
      EXPECT_TRUE(kDocumentedCodes.count(run.status.code)) << run.status.code << "\n" << run.err;
      // A failed run says why, on one of its streams.
      if (run.status.code != 0) {
        EXPECT_FALSE(run.out.empty() && run.err.empty());
      }
      codes.insert(run.status.code);
      if (run.status.code == 0) successes_.push_back(run.out);
    }
    std::string seen;
    for (int code : codes) seen += " " + std::to_string(code);
    std::printf("%llu allocation points failed one by one; exit codes seen:%s\n",
                static_cast<unsigned long long>(count), seen.c_str());
    return codes;
  }

  static constexpr int kRunsAtOnce = 4;

  // Settings every run of the test gets.
  std::vector<std::string> environment_;

  // What the runs that succeeded printed.
  std::vector<std::string> successes_;

  // Every exit code the tool documents for a run that stores or validates.
  const std::set<int> kDocumentedCodes = {0,   4,   5,   9,   12,  13,  101, 102, 103,
                                          104, 105, 106, 107, 108, 111, 112, 113, 114,
                                          115, 116, 117, 118, 119, 120, 121, 126};
};

TEST_F(AllocationFailureTest, StoringADocumentEndsCleanlyWhicheverAllocationFails) {
  const std::vector<std::string> args = {"-t", "doc.tag", "-b", "doc.pdf", "-y", "PDF"};
  const std::set<int> codes = FailEachAllocation(args);
  EXPECT_GT(codes.size(), 1u) << "no allocation failure changed the run's outcome";
  // Every run that reported success stored its document: the handle it
  // printed is a document's BLOB in the store.
  const std::string dump = Dump();
  ASSERT_FALSE(successes_.empty());
  for (const std::string& out : successes_) {
    ASSERT_THAT(out, testing::StartsWith("BLOBHandle:"));
    const std::string handle = out.substr(11, out.find('\n') - 11);
    EXPECT_THAT(dump, HasSubstr(" blob=" + handle + " ")) << out;
  }
}

// A fax list goes through a temporary FL file, which no failure leaves
// behind.
TEST_F(AllocationFailureTest, StoringAFaxListEndsCleanlyWhicheverAllocationFails) {
  dir_.Write("p1.fax", std::string(3000, '1'));
  dir_.Write("p2.fax", std::string(3000, '2'));
  dir_.Write("fax.txt", "p1.fax\np2.fax\n");
  const std::string temporary = dir_.File("tmp");
  std::filesystem::create_directory(temporary);
  environment_ = {"TMPDIR=" + temporary};
  const std::set<int> codes = FailEachAllocation({"-t", "doc.tag", "-b", "@fax.txt", "-y", "FAX"});
  EXPECT_GT(codes.size(), 1u) << "no allocation failure changed the run's outcome";
  EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "a temporary file was left behind";
}

TEST_F(AllocationFailureTest, ValidatingATagFileEndsCleanlyWhicheverAllocationFails) {
  const std::set<int> codes = FailEachAllocation({"-t", "doc.tag", "-v"});
  EXPECT_GT(codes.size(), 1u) << "no allocation failure changed the run's outcome";
}

}  // namespace
