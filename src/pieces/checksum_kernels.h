// The forms of the checksum built into this program, for the choice at run
// time, the differential tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace meldry {

using CrcFunction = std::int32_t (*)(std::int32_t crc_register, const std::byte* data,
                                     std::size_t count);

struct CrcKernel {
  std::string_view name;
  CrcFunction update;   // equals crc_update_serial on every input
  bool (*runs_here)();  // true when this CPU can run it
};

// The accelerated kernels of this build, fastest first; empty when the build
// has none for its processor.
std::span<const CrcKernel> crc_kernels();

}  // namespace meldry
