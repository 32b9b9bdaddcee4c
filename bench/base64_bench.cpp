// Base64 speed on 64 MiB, side by side with memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_bytes.h"
#include "transport/base64.h"

namespace {

// 64 << 20 = 67,108,864 bytes.
constexpr std::size_t kBytes = 64u << 20;

// The static local builds the random input once, on first use, and all three benchmarks share it.
const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> bytes = RandomBytes(kBytes);
  return bytes;
}

// memcpy of the same 64 MiB serves as the throughput baseline.
void BM_Memcpy(benchmark::State& state) { MemcpyBaseline(state, Input()); }

void BM_Base64Encode(benchmark::State& state) {
  // One byte more than the encoded length.
  std::vector<char> out(Base64EncodedLength(kBytes) + 1);
  for (auto _ : state) {
    Base64Encode(out.data(), out.size(), Input().data(), kBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Base64Decode(benchmark::State& state) {
  std::vector<char> text(Base64EncodedLength(kBytes) + 1);
  // The text is encoded once, outside the timed loop, so only decoding is measured.
  Base64Encode(text.data(), text.size(), Input().data(), kBytes);
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    std::size_t count = 0;
    // The length size() - 1 leaves out the extra byte, so only encoded characters are decoded.
    // `count` receives the decoded length.
    Base64DecodeTo(text.data(), text.size() - 1, out.data(), &count);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in decoded bytes, the same 64 MiB as the other two.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
