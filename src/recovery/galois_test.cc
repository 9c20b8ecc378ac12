// The field against the PAR 2.0 format's constants and its own laws, and
// every region kernel that runs here against the word-at-a-time reference.
#include "recovery/galois.h"

#include <gtest/gtest.h>

#include <vector>

#include "recovery/region_kernels.h"

namespace meldry {
namespace {

TEST(Galois, FirstSliceConstantsAreTheFormatsOwn) {
  // These are 2 to the powers 1, 2, 4, 7, 8, 11, 13, 14, 16, 19 and 22. From the ninth on the
  // power no longer fits 16 bits, so reduction by the generator is covered too: 2^16 becomes 4107.
  const std::uint16_t expected[] = {2, 4, 16, 128, 256, 2048, 8192, 16384, 4107, 32856, 17132};
  for (std::uint32_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(gf_slice_constant(i), expected[i]) << i;
}

TEST(Galois, MultiplyIsTheCarrylessProductModuloTheGenerator) {
  // Shift-and-add by the definition, with the generator 0x1100B.
  const auto slow = [](std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    // Works from the top bit of b down: the product so far is doubled, reduced at once if it
    // reaches bit 16, and a is added by XOR where b has a bit. It therefore never holds more than
    // 16 bits between turns.
    for (int bit = 15; bit >= 0; --bit) {
      product <<= 1;
      if (product & 0x10000) product ^= 0x1100B;
      if (b >> bit & 1) product ^= a;
    }
    return static_cast<std::uint16_t>(product);
  };
  std::uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    const auto a = static_cast<std::uint16_t>(x >> 16), b = static_cast<std::uint16_t>(x);
    ASSERT_EQ(gf_multiply(a, b), slow(a, b)) << a << " " << b;
    // Zero has no inverse, and gf_inverse returns 0 for it, so the product would not be 1.
    if (a) {
      ASSERT_EQ(gf_multiply(a, gf_inverse(a)), 1) << a;
    }
  }
  // 0x8000 overflows at the first doubling, while 1 goes through all sixteen columns without a
  // reduction.
  for (const std::uint16_t factor : {0, 1, 2, 0x8000, 0x1234, 0xFFFF}) {
    const auto column = gf_columns(factor);
    for (int k = 0; k < 16; ++k)
      EXPECT_EQ(column[k], gf_multiply(factor, static_cast<std::uint16_t>(1u << k))) << factor;
  }
  EXPECT_EQ(gf_power(2, 16), 0x100B);
  // The nonzero elements form a group of 65535, so each of them gives 1 at that power.
  EXPECT_EQ(gf_power(3, 65535), 1);
  EXPECT_EQ(gf_power(0, 0), 1);
}

TEST(RegionKernels, EveryKernelEqualsTheReference) {
  std::vector<std::byte> src(70002), start(src.size());
  std::uint32_t x = 7;
  for (std::size_t i = 0; i < src.size(); ++i) {
    x = x * 1103515245u + 12345u;
    src[i] = std::byte(x >> 24);
    start[i] = std::byte(x >> 16);
  }
  for (const RegionKernel& kernel : region_kernels()) {
    // A kernel whose instructions this processor lacks would stop the whole test run.
    if (!kernel.runs_here()) continue;
    for (const std::uint16_t factor : {0, 1, 2, 0x100B, 0x8000, 0xFFFF, 0x1234}) {
      // Every size is even, since an element takes two bytes. 4098 and 70002 leave 2 and 50 bytes
      // over after blocks of 64.
      for (const std::size_t size : {0u, 2u, 30u, 64u, 4098u, 70002u}) {
        auto expected = start, got = start;
        region_multiply_add_reference(factor, src.data(), expected.data(), size);
        kernel.multiply_add(factor, src.data(), got.data(), size);
        // The whole buffers are compared, not just `size` bytes, so a kernel that writes past its
        // range fails as well.
        ASSERT_EQ(got, expected) << kernel.name << " factor " << factor << " size " << size;
      }
    }
  }
}

TEST(RegionKernels, EveryKernelSumsSeveralSourcesAsTheReference) {
  std::vector<std::byte> src(region_many_most * 4100), start(4100);
  std::uint32_t x = 11;
  for (auto* bytes : {&src, &start})
    for (std::byte& b : *bytes) {
      x = x * 1103515245u + 12345u;
      b = std::byte(x >> 24);
    }
  const std::uint16_t factors[region_many_most] = {0x1234, 0, 1, 0xFFFF, 2, 0x8000, 0x100B, 7};
  std::vector<const std::byte*> srcs;
  for (std::size_t t = 0; t < region_many_most; ++t) srcs.push_back(src.data() + 4100 * t);
  for (const RegionKernel& kernel : region_kernels()) {
    if (!kernel.runs_here()) continue;
    for (std::size_t count = 1; count <= region_many_most; ++count) {
      for (const std::size_t size : {0u, 30u, 64u, 4098u}) {
        auto expected = start, got = start;
        // The expected sum is built one source at a time; as addition is XOR, the order of the
        // sources cannot matter.
        for (std::size_t t = 0; t < count; ++t)
          region_multiply_add_reference(factors[t], srcs[t], expected.data(), size);
        region_multiply_many(kernel, factors, srcs.data(), count, got.data(), size);
        ASSERT_EQ(got, expected) << kernel.name << " sources " << count << " size " << size;
      }
    }
  }
}

}  // namespace
}  // namespace meldry
