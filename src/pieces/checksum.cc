// The bit-serial checksum and the choice of the form that runs.
#include "pieces/checksum.h"

#include "pieces/checksum_kernels.h"

namespace meldry {

inline constexpr std::int32_t crc_polynomial = 0xA001;

std::int32_t crc_update_serial(std::int32_t crc_register, const std::byte* data,
                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    auto b = static_cast<unsigned>(data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      const bool odd = ((b ^ static_cast<unsigned>(crc_register)) & 1) != 0;
      // >> on a negative int is arithmetic in C++20, as the register requires.
      crc_register >>= 1;
      if (odd) crc_register ^= crc_polynomial;
      b >>= 1;
    }
  }
  return crc_register;
}

std::int32_t crc_update(std::int32_t crc_register, const std::byte* data, std::size_t count) {
  // Chosen once, on the first call, from what this CPU supports.
  static const CrcFunction chosen = [] {
    for (const CrcKernel& kernel : crc_kernels())
      if (kernel.runs_here()) return kernel.update;
    return &crc_update_serial;
  }();
  return chosen(crc_register, data, count);
}

}  // namespace meldry
