// The constants that carry-less multiplication kernels fold the checksum with,
// derived at compile time from the polynomial alone.
//
// The 16-bit register of the checksum behaves as a reflected 32-bit CRC over
// P(x) = (x^16 + x^15 + x^2 + 1) * x^16, whose result sits in the low 16 bits.
// Kernels hold data "reflected": the first bit of the input (bit 0 of its first
// byte) is the highest power. A constant c of degree at most 32 is stored
// reflected over 33 bits (x^k at bit 32 - k), so that multiplying a 64-bit
// reflected lane by it yields a product reflected over 96 bits.
#pragma once

#include <cstdint>

namespace meldry::crc_constants {

// P(x) in normal order with its x^32 term: bit k is the coefficient of x^k.
inline constexpr std::uint64_t polynomial = 0x180050000;

// x^n mod P in normal order.
constexpr std::uint64_t x_pow_mod(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= polynomial;
  }
  return r;
}

// floor(x^64 / P) in normal order, for Barrett reduction.
constexpr std::uint64_t barrett_quotient() {
  // Long division of x^64 by P, keeping the quotient bits; the remainder
  // stays below x^33 throughout.
  std::uint64_t quotient = 0;
  std::uint64_t rem = 0;
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1 : 0);
    quotient <<= 1;
    if (rem & (std::uint64_t{1} << 32)) {
      rem ^= polynomial;
      quotient |= 1;
    }
  }
  return quotient;
}

// Reverses the low 33 bits: x^k moves from bit k to bit 32 - k.
constexpr std::uint64_t reflect33(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i <= 32; ++i)
    if (v & (std::uint64_t{1} << i)) r |= std::uint64_t{1} << (32 - i);
  return r;
}

// Folding a 128-bit lane forward over `distance` bits: its low qword (the
// higher powers) is multiplied by fold_high, its high qword by fold_low.
constexpr std::uint64_t fold_high(unsigned distance) { return reflect33(x_pow_mod(distance + 32)); }
constexpr std::uint64_t fold_low(unsigned distance) { return reflect33(x_pow_mod(distance - 32)); }

// Reducing a 64-bit lane to the register value.
inline constexpr std::uint64_t x64 = reflect33(x_pow_mod(64));
inline constexpr std::uint64_t x96 = reflect33(x_pow_mod(96));
inline constexpr std::uint64_t mu = reflect33(barrett_quotient());
inline constexpr std::uint64_t p = reflect33(polynomial);

static_assert(p == 0x14003, "P reflected: (0xA001 << 1) | 1");
static_assert(x_pow_mod(31) == std::uint64_t{1} << 31 && x_pow_mod(32) == 0x80050000);
static_assert(barrett_quotient() == 0x1fffbffe7 && mu == 0x1cfffbfff, "floor(x^64 / P)");
static_assert(fold_high(128) == 0x1d0c2, "x^160 mod P");
static_assert(fold_low(128) == 0x18cc2 && x96 == fold_low(128), "x^96 mod P");
static_assert(fold_high(512) == 0x1b0c2, "x^544 mod P");
static_assert(fold_low(512) == 0xbffa, "x^480 mod P");
static_assert(fold_high(256) == 0x1ec02, "x^288 mod P");
static_assert(fold_low(256) == 0x1d55e, "x^224 mod P");
static_assert(fold_high(1024) == 0x1dc02, "x^1056 mod P");
static_assert(fold_low(1024) == 0x14cc2, "x^992 mod P");
static_assert(x64 == 0x1bc02, "x^64 mod P");

// The register value of a 128-bit lane that ends the input, given as its low
// qword (the higher powers) and high qword, and `clmul`, a 64 x 64 carry-less
// multiplication whose low 64 bits it needs. The two upper 32-bit quarters are
// multiplied down to 64 bits, then Barrett reduction leaves the register.
template <class Clmul>
std::int32_t reduce_lane(std::uint64_t low, std::uint64_t high, Clmul clmul) {
  const std::uint64_t s = high ^ clmul(low & 0xFFFFFFFF, x96) ^ clmul(low >> 32, x64);
  const std::uint64_t t = clmul(s & 0xFFFFFFFF, x64) ^ (s >> 32);
  const std::uint64_t q = clmul(t & 0xFFFFFFFF, mu) & 0xFFFFFFFF;
  return static_cast<std::int32_t>((t ^ clmul(q, p)) >> 32);
}

}  // namespace meldry::crc_constants
