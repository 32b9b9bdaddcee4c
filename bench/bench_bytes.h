// Inputs and baselines shared by the throughput benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// `count` pseudo-random bytes, the same in every run.
inline std::vector<uint8_t> RandomBytes(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  std::mt19937_64 random(1);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// memcpy of `input` into a buffer of its size: the yardstick that throughput
// figures are set beside.
inline void MemcpyBaseline(benchmark::State& state, const std::vector<uint8_t>& input) {
  std::vector<uint8_t> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
