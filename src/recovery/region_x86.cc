// The x86-64 region kernels: the product of each 16-bit word as the XOR of
// four 16-entry tables looked up by its nibbles with PSHUFB, 16 words per
// step with SSSE3 and 32 with AVX2, or as four 8x8 bit matrices applied to
// its bytes with GFNI, 32 words per step, also summed over several sources,
// 64 words per step in 512-bit registers where AVX-512 is present; the rest
// by the portable kernel.
#include <immintrin.h>

#include <array>

#include "recovery/galois.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

// For each nibble position of a word (0: bits 0-3, ... 3: bits 12-15) the
// low and the high byte of factor * (v << 4 * position), v = 0..15.
struct NibbleTables {
  alignas(16) std::array<std::array<std::uint8_t, 16>, 4> low, high;
  explicit NibbleTables(std::uint16_t factor) {
    const auto column = gf_columns(factor);
    for (int p = 0; p < 4; ++p)
      for (unsigned v = 0; v < 16; ++v) {
        std::uint16_t product = 0;
        for (int bit = 0; bit < 4; ++bit)
          if (v >> bit & 1) product ^= column[4 * p + bit];
        low[p][v] = static_cast<std::uint8_t>(product);
        high[p][v] = static_cast<std::uint8_t>(product >> 8);
      }
  }
};

// Multiplying by a factor is linear over GF(2): each byte of the product
// is the XOR of an 8x8 bit matrix applied to each byte of the word. In the
// form GF2P8AFFINEQB takes, byte 7 - i of a matrix selects the input bits
// whose parity is output bit i.
struct ByteMatrices {
  std::uint64_t of[2][2];  // of[out][in]: out and in 0 for the low byte, 1 for the high
  explicit ByteMatrices(std::uint16_t factor) : of{} {
    const auto column = gf_columns(factor);
    for (int out = 0; out < 2; ++out)
      for (int in = 0; in < 2; ++in)
        for (int i = 0; i < 8; ++i) {
          std::uint64_t row = 0;
          for (int j = 0; j < 8; ++j)
            row |= std::uint64_t{(column[8 * in + j] >> (8 * out + i)) & 1u} << j;
          of[out][in] |= row << (8 * (7 - i));
        }
  }
};

#define MELDRY_SSSE3 __attribute__((target("ssse3")))
#define MELDRY_AVX2 __attribute__((target("avx2")))
#define MELDRY_GFNI __attribute__((target("avx2,gfni")))

MELDRY_SSSE3 void ssse3_multiply_add(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                     std::size_t size) {
  if (factor == 0) return;
  const NibbleTables t(factor);
  __m128i low[4], high[4];
  for (int p = 0; p < 4; ++p) {
    low[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.low[p].data()));
    high[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(t.high[p].data()));
  }
  const __m128i nibble = _mm_set1_epi8(0x0F);
  // Low bytes of the eight words first, then their high bytes.
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m128i a =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), split);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16)), split);
    const __m128i lo = _mm_unpacklo_epi64(a, b), hi = _mm_unpackhi_epi64(a, b);
    const __m128i n[4] = {_mm_and_si128(lo, nibble), _mm_and_si128(_mm_srli_epi16(lo, 4), nibble),
                          _mm_and_si128(hi, nibble), _mm_and_si128(_mm_srli_epi16(hi, 4), nibble)};
    __m128i rlo = _mm_setzero_si128(), rhi = _mm_setzero_si128();
    for (int p = 0; p < 4; ++p) {
      rlo = _mm_xor_si128(rlo, _mm_shuffle_epi8(low[p], n[p]));
      rhi = _mm_xor_si128(rhi, _mm_shuffle_epi8(high[p], n[p]));
    }
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(out, _mm_xor_si128(_mm_loadu_si128(out), _mm_unpacklo_epi8(rlo, rhi)));
    _mm_storeu_si128(out + 1, _mm_xor_si128(_mm_loadu_si128(out + 1), _mm_unpackhi_epi8(rlo, rhi)));
  }
  region_split_table_kernel.multiply_add(factor, src + i, dst + i, size - i);
}

// Every step of the 256-bit kernels works within 128-bit lanes, so the
// words come back in order.
#define MELDRY_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline

// The low bytes of the 32 words at `src`, and their high bytes.
MELDRY_AVX2_STEP void split_words(const std::byte* src, __m256i& lo, __m256i& hi) {
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2,
                                         4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i a =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), split);
  const __m256i b =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)), split);
  lo = _mm256_unpacklo_epi64(a, b);
  hi = _mm256_unpackhi_epi64(a, b);
}

// Adds the 32 words whose low and high bytes are `lo` and `hi` into `dst`.
MELDRY_AVX2_STEP void add_words(std::byte* dst, __m256i lo, __m256i hi) {
  auto* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_xor_si256(_mm256_loadu_si256(out), _mm256_unpacklo_epi8(lo, hi)));
  _mm256_storeu_si256(out + 1,
                      _mm256_xor_si256(_mm256_loadu_si256(out + 1), _mm256_unpackhi_epi8(lo, hi)));
}

MELDRY_AVX2 void avx2_multiply_add(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                   std::size_t size) {
  if (factor == 0) return;
  const NibbleTables t(factor);
  __m256i low[4], high[4];
  for (int p = 0; p < 4; ++p) {
    low[p] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(t.low[p].data())));
    high[p] = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(t.high[p].data())));
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i lo, hi;
    split_words(src + i, lo, hi);
    const __m256i n[4] = {
        _mm256_and_si256(lo, nibble), _mm256_and_si256(_mm256_srli_epi16(lo, 4), nibble),
        _mm256_and_si256(hi, nibble), _mm256_and_si256(_mm256_srli_epi16(hi, 4), nibble)};
    __m256i rlo = _mm256_setzero_si256(), rhi = _mm256_setzero_si256();
    for (int p = 0; p < 4; ++p) {
      rlo = _mm256_xor_si256(rlo, _mm256_shuffle_epi8(low[p], n[p]));
      rhi = _mm256_xor_si256(rhi, _mm256_shuffle_epi8(high[p], n[p]));
    }
    add_words(dst + i, rlo, rhi);
  }
  region_split_table_kernel.multiply_add(factor, src + i, dst + i, size - i);
}

MELDRY_GFNI void gfni_multiply_add(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                   std::size_t size) {
  if (factor == 0) return;
  const ByteMatrices m(factor);
  const __m256i ll = _mm256_set1_epi64x(static_cast<long long>(m.of[0][0]));
  const __m256i lh = _mm256_set1_epi64x(static_cast<long long>(m.of[0][1]));
  const __m256i hl = _mm256_set1_epi64x(static_cast<long long>(m.of[1][0]));
  const __m256i hh = _mm256_set1_epi64x(static_cast<long long>(m.of[1][1]));
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i lo, hi;
    split_words(src + i, lo, hi);
    const __m256i rlo = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, ll, 0),
                                         _mm256_gf2p8affine_epi64_epi8(hi, lh, 0));
    const __m256i rhi = _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, hl, 0),
                                         _mm256_gf2p8affine_epi64_epi8(hi, hh, 0));
    add_words(dst + i, rlo, rhi);
  }
  region_split_table_kernel.multiply_add(factor, src + i, dst + i, size - i);
}

// The GFNI kernel over several sources: the products of a step's words of
// every source are summed in registers, so dst is read and written once.
MELDRY_GFNI void gfni_multiply_many(const std::uint16_t* factors, const std::byte* const* srcs,
                                    std::size_t count, std::byte* dst, std::size_t size) {
  __m256i matrices[region_many_most][4];
  for (std::size_t t = 0; t < count; ++t) {
    const ByteMatrices m(factors[t]);
    matrices[t][0] = _mm256_set1_epi64x(static_cast<long long>(m.of[0][0]));
    matrices[t][1] = _mm256_set1_epi64x(static_cast<long long>(m.of[0][1]));
    matrices[t][2] = _mm256_set1_epi64x(static_cast<long long>(m.of[1][0]));
    matrices[t][3] = _mm256_set1_epi64x(static_cast<long long>(m.of[1][1]));
  }
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i rlo = _mm256_setzero_si256(), rhi = _mm256_setzero_si256();
    for (std::size_t t = 0; t < count; ++t) {
      __m256i lo, hi;
      split_words(srcs[t] + i, lo, hi);
      rlo = _mm256_xor_si256(
          rlo, _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, matrices[t][0], 0),
                                _mm256_gf2p8affine_epi64_epi8(hi, matrices[t][1], 0)));
      rhi = _mm256_xor_si256(
          rhi, _mm256_xor_si256(_mm256_gf2p8affine_epi64_epi8(lo, matrices[t][2], 0),
                                _mm256_gf2p8affine_epi64_epi8(hi, matrices[t][3], 0)));
    }
    add_words(dst + i, rlo, rhi);
  }
  for (std::size_t t = 0; t < count; ++t)
    region_split_table_kernel.multiply_add(factors[t], srcs[t] + i, dst + i, size - i);
}

#define MELDRY_GFNI512 __attribute__((target("avx2,avx512f,avx512bw,gfni")))

// The same over 64 words a step in 512-bit registers.
MELDRY_GFNI512 void gfni512_multiply_many(const std::uint16_t* factors,
                                          const std::byte* const* srcs, std::size_t count,
                                          std::byte* dst, std::size_t size) {
  __m512i matrices[region_many_most][4];
  for (std::size_t t = 0; t < count; ++t) {
    const ByteMatrices m(factors[t]);
    for (int k = 0; k < 4; ++k)
      matrices[t][k] = _mm512_set1_epi64(static_cast<long long>(m.of[k / 2][k % 2]));
  }
  // Each 128-bit lane: the low bytes of its eight words, then the high.
  constexpr long long low_bytes = 0x0E0C0A0806040200, high_bytes = 0x0F0D0B0907050301;
  const __m512i split = _mm512_set_epi64(high_bytes, low_bytes, high_bytes, low_bytes, high_bytes,
                                         low_bytes, high_bytes, low_bytes);
  // Every lane kept: the masked forms, as the unmasked ones of some
  // compilers' headers read an undefined register.
  const __mmask64 all = ~__mmask64{0};
  const __mmask8 every_word = 0xFF;
  std::size_t i = 0;
  for (; i + 128 <= size; i += 128) {
    __m512i rlo = _mm512_setzero_si512(), rhi = _mm512_setzero_si512();
    for (std::size_t t = 0; t < count; ++t) {
      const __m512i a = _mm512_maskz_shuffle_epi8(all, _mm512_loadu_si512(srcs[t] + i), split);
      const __m512i b = _mm512_maskz_shuffle_epi8(all, _mm512_loadu_si512(srcs[t] + i + 64), split);
      const __m512i lo = _mm512_maskz_unpacklo_epi64(every_word, a, b),
                    hi = _mm512_maskz_unpackhi_epi64(every_word, a, b);
      rlo = _mm512_ternarylogic_epi64(rlo, _mm512_gf2p8affine_epi64_epi8(lo, matrices[t][0], 0),
                                      _mm512_gf2p8affine_epi64_epi8(hi, matrices[t][1], 0), 0x96);
      rhi = _mm512_ternarylogic_epi64(rhi, _mm512_gf2p8affine_epi64_epi8(lo, matrices[t][2], 0),
                                      _mm512_gf2p8affine_epi64_epi8(hi, matrices[t][3], 0), 0x96);
    }
    std::byte* out = dst + i;
    _mm512_storeu_si512(
        out, _mm512_xor_si512(_mm512_loadu_si512(out), _mm512_maskz_unpacklo_epi8(all, rlo, rhi)));
    _mm512_storeu_si512(out + 64, _mm512_xor_si512(_mm512_loadu_si512(out + 64),
                                                   _mm512_maskz_unpackhi_epi8(all, rlo, rhi)));
  }
  const std::byte* rest[region_many_most];
  for (std::size_t t = 0; t < count; ++t) rest[t] = srcs[t] + i;
  gfni_multiply_many(factors, rest, count, dst + i, size - i);
}

bool ssse3_runs() { return __builtin_cpu_supports("ssse3"); }
bool avx2_runs() { return __builtin_cpu_supports("avx2"); }
bool gfni_runs() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni"); }
bool gfni512_runs() {
  return gfni_runs() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

const RegionKernel kernels[] = {
    {"gfni512", gfni_multiply_add, gfni512_runs, gfni512_multiply_many},
    {"gfni", gfni_multiply_add, gfni_runs, gfni_multiply_many},
    {"avx2", avx2_multiply_add, avx2_runs, nullptr},
    {"ssse3", ssse3_multiply_add, ssse3_runs, nullptr},
    region_split_table_kernel,
};

}  // namespace

std::span<const RegionKernel> region_kernels() { return kernels; }

}  // namespace meldry
