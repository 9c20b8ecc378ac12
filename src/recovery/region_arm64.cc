// The ARM64 region kernel: each 16-bit word's product as the XOR of four
// 16-entry tables looked up by its nibbles with TBL, 16 words a step, the
// words split into byte planes by LD2 and joined again by ST2; the rest by
// the portable kernel. NEON is part of every ARM64 processor.
#include <arm_neon.h>

#include <array>

#include "recovery/galois.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

void neon_multiply_add(std::uint16_t factor, const std::byte* src, std::byte* dst,
                       std::size_t size) {
  if (factor == 0) return;
  uint8x16_t low[4], high[4];
  for (int p = 0; p < 4; ++p) {
    std::array<std::uint8_t, 16> lo, hi;
    for (unsigned v = 0; v < 16; ++v) {
      const std::uint16_t product = gf_multiply(factor, static_cast<std::uint16_t>(v << (4 * p)));
      lo[v] = static_cast<std::uint8_t>(product);
      hi[v] = static_cast<std::uint8_t>(product >> 8);
    }
    low[p] = vld1q_u8(lo.data());
    high[p] = vld1q_u8(hi.data());
  }
  const uint8x16_t nibble = vdupq_n_u8(0x0F);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const uint8x16x2_t words = vld2q_u8(reinterpret_cast<const std::uint8_t*>(src + i));
    const uint8x16_t n[4] = {vandq_u8(words.val[0], nibble), vshrq_n_u8(words.val[0], 4),
                             vandq_u8(words.val[1], nibble), vshrq_n_u8(words.val[1], 4)};
    uint8x16_t rlo = vdupq_n_u8(0), rhi = vdupq_n_u8(0);
    for (int p = 0; p < 4; ++p) {
      rlo = veorq_u8(rlo, vqtbl1q_u8(low[p], n[p]));
      rhi = veorq_u8(rhi, vqtbl1q_u8(high[p], n[p]));
    }
    auto* out = reinterpret_cast<std::uint8_t*>(dst + i);
    uint8x16x2_t sum = vld2q_u8(out);
    sum.val[0] = veorq_u8(sum.val[0], rlo);
    sum.val[1] = veorq_u8(sum.val[1], rhi);
    vst2q_u8(out, sum);
  }
  region_split_table_kernel.multiply_add(factor, src + i, dst + i, size - i);
}

bool always() { return true; }

const RegionKernel kernels[] = {
    {"neon", neon_multiply_add, always, nullptr},
    region_split_table_kernel,
};

}  // namespace

std::span<const RegionKernel> region_kernels() { return kernels; }

}  // namespace meldry
