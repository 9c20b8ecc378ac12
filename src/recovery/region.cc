// The portable region kernel, the reference and the choice among the kernels.
#include <array>

#include "recovery/galois.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

std::uint16_t load_word(const std::byte* p) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) |
                                    std::to_integer<unsigned>(p[1]) << 8);
}

void xor_word(std::byte* p, std::uint16_t w) {
  p[0] ^= std::byte(w & 0xFF);
  p[1] ^= std::byte(w >> 8);
}

// Two tables of 256 products, one for each byte of a word: the product of a
// word is the XOR of its bytes' products, since multiplying distributes over
// addition.
void split_table_multiply_add(std::uint16_t factor, const std::byte* src, std::byte* dst,
                              std::size_t size) {
  if (factor == 0) return;
  // The tables cost 512 products: a short region, such as what a vector
  // kernel leaves at its end, is cheaper multiplied word by word.
  if (size < 1024) return region_multiply_add_reference(factor, src, dst, size);
  std::array<std::uint16_t, 256> low, high;
  for (unsigned b = 0; b < 256; ++b) {
    low[b] = gf_multiply(factor, static_cast<std::uint16_t>(b));
    high[b] = gf_multiply(factor, static_cast<std::uint16_t>(b << 8));
  }
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const unsigned lo = std::to_integer<unsigned>(src[i]);
    const unsigned hi = std::to_integer<unsigned>(src[i + 1]);
    xor_word(dst + i, low[lo] ^ high[hi]);
  }
}

bool always() { return true; }

}  // namespace

const RegionKernel region_split_table_kernel = {"split-table", split_table_multiply_add, always,
                                                nullptr};

void region_multiply_many(const RegionKernel& kernel, const std::uint16_t* factors,
                          const std::byte* const* srcs, std::size_t count, std::byte* dst,
                          std::size_t size) {
  if (kernel.multiply_many) return kernel.multiply_many(factors, srcs, count, dst, size);
  for (std::size_t t = 0; t < count; ++t) kernel.multiply_add(factors[t], srcs[t], dst, size);
}

void region_multiply_add_reference(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                   std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2)
    xor_word(dst + i, gf_multiply(factor, load_word(src + i)));
}

const RegionKernel& region_kernel() {
  for (const RegionKernel& kernel : region_kernels())
    if (kernel.runs_here()) return kernel;
  return region_split_table_kernel;
}

}  // namespace meldry
