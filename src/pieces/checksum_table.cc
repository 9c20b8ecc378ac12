// The portable checksum kernel: sixteen bytes a step through sixteen 256-entry
// tables (slice-by-16), for every processor, and the only fast form where no
// carry-less multiply exists, as in WebAssembly.
#include <array>

#include "pieces/checksum.h"
#include "pieces/checksum_kernels.h"

namespace meldry {
namespace {

constexpr int slices = 16;
using Tables = std::array<std::array<std::uint16_t, 256>, slices>;

// tables[0][b] is the register after byte b from a zero register, with the
// serial form's own steps; tables[k][b] the same followed by k zero bytes.
constexpr Tables make_tables() {
  Tables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned reg = b;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0xA001 : reg >> 1;
    t[0][b] = static_cast<std::uint16_t>(reg);
  }
  for (int k = 1; k < slices; ++k)
    for (unsigned b = 0; b < 256; ++b)
      t[k][b] = static_cast<std::uint16_t>((t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF]);
  return t;
}

constexpr Tables tables = make_tables();

// One byte, exact for any register: the eight serial steps are linear, the
// polynomial never reaches bit 31, so the arithmetic shift by 8 carries the
// bits above 16 (and the sign) while the low byte picks the table entry.
std::int32_t step(std::int32_t reg, std::byte b) {
  // >> on a negative int is arithmetic in C++20, as the register requires.
  return (reg >> 8) ^ tables[0][(static_cast<unsigned>(reg) ^ static_cast<unsigned>(b)) & 0xFF];
}

std::int32_t crc_table(std::int32_t crc_register, const std::byte* data, std::size_t count) {
  // Bits above the low 16 take part in later steps, which the slices leave
  // out; a register below zero keeps them for good, any other loses them.
  while (count > 0 && (crc_register < 0 || crc_register > 0xFFFF)) {
    crc_register = step(crc_register, *data++);
    --count;
  }
  if (crc_register < 0) {
    for (; count > 0; --count) crc_register = step(crc_register, *data++);
    return crc_register;
  }
  auto reg = static_cast<unsigned>(crc_register);
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  for (; count >= slices; p += slices, count -= slices) {
    const unsigned low = (reg ^ p[0]) & 0xFF;
    const unsigned high = ((reg >> 8) ^ p[1]) & 0xFF;
    unsigned next = tables[15][low] ^ tables[14][high];
    for (int i = 2; i < slices; ++i) next ^= tables[slices - 1 - i][p[i]];
    reg = next;
  }
  for (; count > 0; --count, ++p) reg = (reg >> 8) ^ tables[0][(reg ^ *p) & 0xFF];
  return static_cast<std::int32_t>(reg);
}

bool always() { return true; }

}  // namespace

constinit const CrcKernel crc_table_kernel = {"slice16", crc_table, always};

}  // namespace meldry
