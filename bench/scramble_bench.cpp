// Scrambling speed on 64 MiB: QvCSScramble beside the plain one-step-per-bit
// scrambler and beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "../tests/support/scramble_reference.h"
#include "protocol/scramble.h"

namespace {

constexpr std::size_t kBytes = 64u << 20;
constexpr uint32_t kKey = 0x5EED1234;

std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(kBytes);
    std::mt19937_64 random(1);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  }();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), Buffer().data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_ScrambleBitSerial(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReferenceScramble(Buffer().data(), kBytes, kKey));
  }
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
