// Bytes per second of each region kernel this CPU runs, on one core: over a
// slice that stays in cache and over 64 MiB that does not, beside a plain
// XOR of the same regions as the memory's own speed on this machine; eight
// sources summed at once, over stretches in cache and 64 MiB in all; and
// each MD5 and CRC-32 kernel of the recovery data.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recovery/hash_kernels.h"
#include "recovery/region_kernels.h"
#include "support/piece_writer.h"

namespace meldry {
namespace {

void run(benchmark::State& state, RegionFunction multiply_add) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto src = testing::pattern_bytes(size, 1);
  auto dst = testing::pattern_bytes(size, 2);
  for (auto _ : state) {
    multiply_add(0x1234, src.data(), dst.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Eight sources summed into one region, as the recovery pass calls it; the
// bytes counted are the sources'.
void run_many(benchmark::State& state, const RegionKernel* kernel) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::vector<std::byte>> src;
  std::vector<const std::byte*> srcs;
  std::vector<std::uint16_t> factors;
  for (std::size_t t = 0; t < region_many_most; ++t) {
    src.push_back(testing::pattern_bytes(size, static_cast<std::uint32_t>(t + 3)));
    srcs.push_back(src.back().data());
    factors.push_back(static_cast<std::uint16_t>(0x1234 + 77 * t));
  }
  auto dst = testing::pattern_bytes(size, 2);
  for (auto _ : state) {
    region_multiply_many(*kernel, factors.data(), srcs.data(), srcs.size(), dst.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) *
                          static_cast<std::int64_t>(region_many_most));
}

// MD5 and CRC-32 over parts the size the hash pass reads (64 KiB); an MD5
// kernel counts the bytes of all its lanes.
constexpr std::int64_t part = std::int64_t{64} << 10;

void run_md5(benchmark::State& state, const Md5LanesKernel* kernel) {
  std::vector<std::vector<std::byte>> data;
  std::vector<const std::uint8_t*> starts;
  for (std::size_t n = 0; n < kernel->width; ++n) {
    data.push_back(testing::pattern_bytes(part, static_cast<std::uint32_t>(n + 1)));
    starts.push_back(reinterpret_cast<const std::uint8_t*>(data.back().data()));
  }
  std::vector<Md5State> states(kernel->width);
  for (auto _ : state) {
    kernel->compress(states.data(), starts.data(), kernel->width, part / 64);
    benchmark::DoNotOptimize(states.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * part *
                          static_cast<std::int64_t>(kernel->width));
}

void run_crc(benchmark::State& state, Crc32Function update) {
  const auto data = testing::pattern_bytes(part);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = update(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * part);
}

// dst ^= src, eight bytes at a time: what reading one region and updating
// another costs with no arithmetic.
void plain_xor(std::uint16_t, const std::byte* src, std::byte* dst, std::size_t size) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t a, b;
    __builtin_memcpy(&a, src + i, 8);
    __builtin_memcpy(&b, dst + i, 8);
    b ^= a;
    __builtin_memcpy(dst + i, &b, 8);
  }
}

void register_all() {
  constexpr std::int64_t slice = 1457664 / 4;  // a quarter of a 1.44M piece
  constexpr std::int64_t large = std::int64_t{64} << 20;
  benchmark::RegisterBenchmark("xor", run, &plain_xor)->Arg(slice)->Arg(large);
  // Eight sources of a stretch as the recovery pass holds them: 64 KiB each.
  constexpr std::int64_t stretch = std::int64_t{64} << 10;
  for (const RegionKernel& kernel : region_kernels())
    if (kernel.runs_here()) {
      benchmark::RegisterBenchmark(std::string(kernel.name).c_str(), run, kernel.multiply_add)
          ->Arg(slice)
          ->Arg(large);
      benchmark::RegisterBenchmark((std::string(kernel.name) + " x8").c_str(), run_many, &kernel)
          ->Arg(stretch)
          ->Arg(large / 8);
    }
  for (const Md5LanesKernel& kernel : md5_lanes_kernels())
    if (kernel.runs_here())
      benchmark::RegisterBenchmark(("md5 " + std::string(kernel.name)).c_str(), run_md5, &kernel);
  for (const Crc32Kernel& kernel : crc32_kernels())
    if (kernel.runs_here())
      benchmark::RegisterBenchmark(("crc32 " + std::string(kernel.name)).c_str(), run_crc,
                                   kernel.update);
}

}  // namespace
}  // namespace meldry

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  meldry::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
