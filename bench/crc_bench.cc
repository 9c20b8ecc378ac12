// Bytes per second of the serial checksum and of each kernel this CPU runs,
// over blocks the size of the copy buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "pieces/checksum.h"
#include "pieces/checksum_kernels.h"
#include "platform/platform.h"
#include "support/piece_writer.h"

namespace meldry {
namespace {

void run(benchmark::State& state, CrcFunction update) {
  const auto data = testing::pattern_bytes(static_cast<std::size_t>(state.range(0)));
  std::int32_t reg = 0;
  for (auto _ : state) {
    reg = update(reg & 0xFFFF, data.data(), data.size());
    benchmark::DoNotOptimize(reg);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void register_all() {
  benchmark::RegisterBenchmark("serial", run, &crc_update_serial)->Arg(copy_buffer_size);
  for (const CrcKernel& kernel : crc_kernels())
    if (kernel.runs_here())
      benchmark::RegisterBenchmark(std::string(kernel.name).c_str(), run, kernel.update)
          ->Arg(64)
          ->Arg(copy_buffer_size);
  benchmark::RegisterBenchmark("crc_update", run, &crc_update)->Arg(copy_buffer_size);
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
