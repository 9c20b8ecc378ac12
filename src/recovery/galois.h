// Arithmetic in GF(2^16) with the generator 0x1100B, the field the recovery
// slices are computed in: adding is XOR; multiplying goes through logarithms.
#pragma once

#include <array>
#include <cstdint>

namespace meldry {

std::uint16_t gf_multiply(std::uint16_t a, std::uint16_t b);
// factor * 2^k for k = 0..15: multiplying by `factor` is linear over GF(2),
// and these are its matrix's columns. Quicker than 16 products.
std::array<std::uint16_t, 16> gf_columns(std::uint16_t factor);
// The inverse of a nonzero `a`; 0 for 0, which has none.
std::uint16_t gf_inverse(std::uint16_t a);
// `base` to the power `exponent`; 0^0 is 1.
std::uint16_t gf_power(std::uint16_t base, std::uint32_t exponent);

// The largest number of input slices a recovery set can have: one per
// constant.
inline constexpr std::uint32_t gf_constant_count = 32768;
// The constant of input slice `index` (below gf_constant_count): 2 to the
// power of the index-th exponent that no 3, 5, 17 or 257 divides, so that
// every constant has order 65535. Slice 0 gets 2, slice 1 gets 4.
std::uint16_t gf_slice_constant(std::uint32_t index);

}  // namespace meldry
