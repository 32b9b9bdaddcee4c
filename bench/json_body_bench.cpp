// Building a request body around one 256 MiB data item, side by side with
// base64-encoding the same bytes alone, into a buffer that already exists and
// into one allocated for it.
//
// BuildJSONConversation writes the body once into one buffer allocated at
// its final size; TakeJSONConversation, as an upload's exchange uses it,
// writes it over the data block's own storage with no allocation at all.
// Either should cost little more than the encoding itself: at most 1.2 times
// as much. A counting operator new shows the allocations of one build (no
// reallocation, no second copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench_bytes.h"
#include "transport/base64.h"
#include "transport/json_body.h"

namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> allocatedBytes{0};

constexpr std::size_t kBytes = 256u << 20;

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> bytes = RandomBytes(kBytes);
  return bytes;
}

// The encoding alone, into a text buffer that already exists.
void BM_Base64EncodeAlone(benchmark::State& state) {
  Input();
  std::vector<char> out(Base64EncodedLength(kBytes) + 1);
  for (auto _ : state) {
    Base64Encode(out.data(), out.size(), Input().data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// The encoding alone, into a text buffer allocated for it (not zero-filled)
// and released afterwards, as the body's buffer is: the memory the kernel
// hands out fresh for each one is part of the cost.
void BM_Base64EncodeAloneFreshBuffer(benchmark::State& state) {
  Input();
  const std::size_t size = Base64EncodedLength(kBytes) + 1;
  for (auto _ : state) {
    auto out = std::make_unique_for_overwrite<char[]>(size);
    Base64Encode(out.get(), size, Input().data(), kBytes);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_BuildJSONConversation(benchmark::State& state) {
  RelayChannel channel;
  ConversationAddInteger(&channel, 0);
  ConversationAddData(&channel, std::vector<uint8_t>(Input()));
  int64_t builds = 0;
  int64_t countedAllocations = 0;
  int64_t countedBytes = 0;
  for (auto _ : state) {
    const int64_t allocationsBefore = allocations;
    const int64_t bytesBefore = allocatedBytes;
    std::optional<RequestBody> body =
        BuildJSONConversation(&channel, "VeZevedod", "srv1", 811, "H H");
    countedAllocations += allocations - allocationsBefore;
    countedBytes += allocatedBytes - bytesBefore;
    ++builds;
    if (!body) state.SkipWithError("no body");
    benchmark::DoNotOptimize(body->data());
    // Released at the end of the iteration, as after a post.
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  state.counters["allocations/build"] = static_cast<double>(countedAllocations) / builds;
  state.counters["MiB allocated/build"] = static_cast<double>(countedBytes) / builds / (1 << 20);
}

// The body as an upload's exchange builds it: over the data block that holds
// the file's bytes (NewDataBlock), which the uploader has filled (not timed).
void BM_TakeJSONConversation(benchmark::State& state) {
  int64_t builds = 0;
  int64_t countedAllocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RelayChannel channel;
    ConversationAddInteger(&channel, 0);
    std::vector<uint8_t> block = NewDataBlock(kBytes);
    std::copy(Input().begin(), Input().end(), block.begin());
    ConversationAddData(&channel, std::move(block));
    state.ResumeTiming();
    const int64_t allocationsBefore = allocations;
    std::optional<RequestBody> body =
        TakeJSONConversation(&channel, "VeZevedod", "srv1", 811, "H H");
    countedAllocations += allocations - allocationsBefore;
    ++builds;
    if (!body) state.SkipWithError("no body");
    benchmark::DoNotOptimize(body->data());
    state.PauseTiming();
    body.reset();
    ConversationClear(&channel);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  state.counters["allocations/build"] = static_cast<double>(countedAllocations) / builds;
}

BENCHMARK(BM_Base64EncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_Base64EncodeAloneFreshBuffer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);
BENCHMARK(BM_BuildJSONConversation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_TakeJSONConversation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The console report, then the ratios of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const char* built : {"BM_BuildJSONConversation", "BM_TakeJSONConversation"}) {
      const auto build = medians_.find(built);
      if (build == medians_.end()) continue;
      for (const char* alone : {"BM_Base64EncodeAloneFreshBuffer", "BM_Base64EncodeAlone"}) {
        const auto encode = medians_.find(alone);
        if (encode == medians_.end()) continue;
        std::printf("%s / %s: %.3f\n", built + 3, alone + 3, build->second / encode->second);
      }
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

// The counting allocator: every allocation of the program goes through it.
// (GCC cannot see that these deletes pair with this new and warns.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  allocatedBytes += static_cast<int64_t>(size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

// Repeated and interleaved by default, so that both sides of a ratio see the
// same machine; flags given on the command line come later and win.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleaving, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
