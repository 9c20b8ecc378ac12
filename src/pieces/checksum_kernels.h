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

// The accelerated kernels of this build, fastest first; the last is always
// the table-driven one, which runs on every processor.
std::span<const CrcKernel> crc_kernels();

// The table-driven kernel (slice-by-16), portable C++.
extern const CrcKernel crc_table_kernel;

}  // namespace meldry
