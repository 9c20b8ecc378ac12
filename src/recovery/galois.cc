// The field's log and antilog tables and the slice constants, built once.
#include "recovery/galois.h"

#include <array>
#include <vector>

namespace meldry {
namespace {

constexpr std::uint32_t generator = 0x1100B;
constexpr std::uint32_t order = 65535;

struct Tables {
  std::array<std::uint16_t, 65536> log{};
  std::array<std::uint16_t, 2 * order> antilog{};  // twice over, so a sum of logs needs no modulo
  std::vector<std::uint16_t> constants;
  Tables() {
    // x walks through the powers of 2, which reach every nonzero element once before repeating.
    // log[0] is never set, so callers must deal with zero before looking it up.
    std::uint32_t x = 1;
    for (std::uint32_t i = 0; i < order; ++i) {
      antilog[i] = antilog[i + order] = static_cast<std::uint16_t>(x);
      log[x] = static_cast<std::uint16_t>(i);
      x <<= 1;
      if (x & 0x10000) x ^= generator;
    }
    constants.reserve(gf_constant_count);
    // 65535 is 3 * 5 * 17 * 257, and exactly 32768 exponents below it share none of these factors,
    // so n stays inside the table.
    for (std::uint32_t n = 1; constants.size() < gf_constant_count; ++n)
      if (n % 3 && n % 5 && n % 17 && n % 257) constants.push_back(antilog[n]);
  }
};

const Tables& tables() {
  static const Tables built;
  return built;
}

}  // namespace

std::uint16_t gf_multiply(std::uint16_t a, std::uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = tables();
  // Two logs add up to at most 131068, inside the doubled table of 131070 entries.
  return t.antilog[t.log[a] + t.log[b]];
}

std::array<std::uint16_t, 16> gf_columns(std::uint16_t factor) {
  std::array<std::uint16_t, 16> column;
  std::uint32_t c = factor;
  for (std::uint16_t& out : column) {
    out = static_cast<std::uint16_t>(c);
    c <<= 1;  // times 2, reduced when it overflows
    if (c & 0x10000) c ^= generator;
  }
  return column;
}

std::uint16_t gf_inverse(std::uint16_t a) {
  if (a == 0) return 0;
  const Tables& t = tables();
  // The log of 1 is 0, and the modulo brings 65535 - 0 back to 0.
  return t.antilog[(order - t.log[a]) % order];
}

std::uint16_t gf_power(std::uint16_t base, std::uint32_t exponent) {
  if (exponent == 0) return 1;
  if (base == 0) return 0;
  const Tables& t = tables();
  // The product needs 64 bits: a log near 65534 times a large exponent overflows 32.
  return t.antilog[(std::uint64_t{t.log[base]} * exponent) % order];
}

// An index of gf_constant_count or more throws std::out_of_range.
std::uint16_t gf_slice_constant(std::uint32_t index) { return tables().constants.at(index); }

}  // namespace meldry
