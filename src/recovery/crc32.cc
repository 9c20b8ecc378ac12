// CRC-32: the portable kernel by slice-by-8 tables, built once at compile
// time, and the choice among the kernels.
#include "recovery/crc32.h"

#include <array>

#include "recovery/hash_kernels.h"

namespace meldry {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // One turn per bit, lowest first: a set bit that shifts out brings in the polynomial. For i =
    // 0x80, seven shifts leave 1 and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // Row s is row 0 carried on over s zero bytes. Row 0 must be complete first, since any of its
  // entries may be looked up here.
  for (std::uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr Tables tables = make_tables();

std::uint32_t table_update(std::uint32_t crc, const std::byte* data, std::size_t n) {
  auto* p = reinterpret_cast<const std::uint8_t*>(data);
  for (; n >= 8; p += 8, n -= 8) {
    crc ^= std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
    // Byte 0 has seven more bytes after it in the group and so takes table 7; the last has none
    // and takes table 0.
    crc = tables[7][crc & 0xFF] ^ tables[6][(crc >> 8) & 0xFF] ^ tables[5][(crc >> 16) & 0xFF] ^
          tables[4][crc >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
          tables[0][p[7]];
  }
  for (; n; ++p, --n) crc = tables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool always() { return true; }

}  // namespace

const Crc32Kernel crc32_table_kernel = {"slice-by-8", table_update, always};

const Crc32Kernel& crc32_kernel() {
  for (const Crc32Kernel& kernel : crc32_kernels())
    if (kernel.runs_here()) return kernel;
  return crc32_table_kernel;
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data) {
  // Kernels work on the complement, so a `crc` of 0 starts the register at 0xFFFFFFFF, and empty
  // data gives `crc` back unchanged.
  return ~crc32_kernel().update(~crc, data.data(), data.size());
}

}  // namespace meldry
