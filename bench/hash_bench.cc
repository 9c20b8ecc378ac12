// Bytes per second, on one core, of each MD5 and CRC-32 kernel of the
// recovery data this CPU runs, over parts the size the hash pass reads (64
// KiB); an MD5 kernel counts the bytes of all its lanes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recovery/hash_kernels.h"
#include "support/piece_writer.h"

namespace meldry {
namespace {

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

void register_all() {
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
