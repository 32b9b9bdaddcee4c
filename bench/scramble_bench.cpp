// Scrambling speed on 64 MiB: QvCSScramble beside the plain one-step-per-bit
// scrambler and beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bytes.h"
#include "protocol/scramble.h"
#include "support/scramble_reference.h"

namespace {

constexpr std::size_t kBytes = 64u << 20;
// Both scramblers get the same key, so they do comparable work.
constexpr uint32_t kKey = 0x5EED1234;

// Made once, on first call, and shared by all three benchmarks, so each one reads the same bytes.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> bytes = RandomBytes(kBytes);
  return bytes;
}

void BM_Memcpy(benchmark::State& state) { MemcpyBaseline(state, Buffer()); }

void BM_ScrambleBitSerial(benchmark::State& state) {
  for (auto _ : state) {
    // DoNotOptimize keeps the result live, so the call is not removed.
    benchmark::DoNotOptimize(ReferenceScramble(Buffer().data(), kBytes, kKey));
  }
  // Counting kBytes per iteration gives a bytes/s rate that the two scramblers can be compared on.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_QvCSScramble(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(QvCSScramble(Buffer().data(), kBytes, kKey));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrambleBitSerial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvCSScramble)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
