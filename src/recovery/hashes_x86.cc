// The x86-64 hash kernels: MD5 over sixteen streams at once, one in each
// 32-bit lane of two sets of AVX2 registers (with AVX-512VL's rotations and
// three-input logic where present), and CRC-32 folded 64 bytes a step with
// carry-less multiplication (PCLMULQDQ).
#include <immintrin.h>

#include "recovery/hash_kernels.h"

namespace meldry {
namespace {

#define MELDRY_AVX2 __attribute__((target("avx2")))
#define MELDRY_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline
#define MELDRY_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
#define MELDRY_AVX512_STEP __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline
#define MELDRY_PCLMUL __attribute__((target("pclmul,sse4.1")))

template <int shift>
MELDRY_AVX2_STEP __m256i rotl(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, shift), _mm256_srli_epi32(x, 32 - shift));
}

// Step i of the 64: the state's roles turn by one each step, so v[(-i) & 3]
// is the word it changes.
template <int i>
MELDRY_AVX2_STEP void avx2_step(__m256i (&v)[4], const __m256i (&m)[16]) {
  constexpr int round = i / 16;
  constexpr int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
  __m256i f;
  if constexpr (round == 0)
    f = _mm256_xor_si256(v[d], _mm256_and_si256(v[b], _mm256_xor_si256(v[c], v[d])));
  else if constexpr (round == 1)
    f = _mm256_xor_si256(v[c], _mm256_and_si256(v[d], _mm256_xor_si256(v[b], v[c])));
  else if constexpr (round == 2)
    f = _mm256_xor_si256(v[b], _mm256_xor_si256(v[c], v[d]));
  else
    f = _mm256_xor_si256(v[c],
                         _mm256_or_si256(v[b], _mm256_xor_si256(v[d], _mm256_set1_epi32(-1))));
  const __m256i k = _mm256_set1_epi32(static_cast<int>(md5_sines[i]));
  const __m256i sum =
      _mm256_add_epi32(_mm256_add_epi32(v[a], f), _mm256_add_epi32(m[md5_word<round>(i % 16)], k));
  v[a] = _mm256_add_epi32(v[b], rotl<md5_shifts[i]>(sum));
}

// The steps of `sets` independent groups of eight lanes, side by side: one
// group's steps wait on each other, the groups' do not.
template <int i, int sets>
MELDRY_AVX2_STEP void avx2_steps(__m256i (&v)[sets][4], const __m256i (&m)[sets][16]) {
  if constexpr (i < 64) {
    for (int s = 0; s < sets; ++s) avx2_step<i>(v[s], m[s]);
    avx2_steps<i + 1>(v, m);
  }
}

struct Avx2Rounds {
  template <int sets>
  MELDRY_AVX2_STEP static void run(__m256i (&v)[sets][4], const __m256i (&m)[sets][16]) {
    avx2_steps<0>(v, m);
  }
};

// The same step with a rotation and each round's function as one
// instruction (the truth table of f(b, c, d) on 0xF0, 0xCC, 0xAA).
template <int i>
MELDRY_AVX512_STEP void avx512_step(__m256i (&v)[4], const __m256i (&m)[16]) {
  constexpr int round = i / 16;
  constexpr int a = (4 - i % 4) % 4, b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
  // Immediates, also where the intrinsics are macros (without optimising).
  constexpr int table[4] = {0xCA, 0xE4, 0x96, 0x39};
  constexpr int function = table[round], shift = md5_shifts[i];
  const __m256i f = _mm256_ternarylogic_epi32(v[b], v[c], v[d], function);
  const __m256i k = _mm256_set1_epi32(static_cast<int>(md5_sines[i]));
  const __m256i sum =
      _mm256_add_epi32(_mm256_add_epi32(v[a], f), _mm256_add_epi32(m[md5_word<round>(i % 16)], k));
  v[a] = _mm256_add_epi32(v[b], _mm256_rol_epi32(sum, shift));
}

template <int i, int sets>
MELDRY_AVX512_STEP void avx512_steps(__m256i (&v)[sets][4], const __m256i (&m)[sets][16]) {
  if constexpr (i < 64) {
    for (int s = 0; s < sets; ++s) avx512_step<i>(v[s], m[s]);
    avx512_steps<i + 1>(v, m);
  }
}

// Called, not inlined, from the AVX2 body: once a block.
struct Avx512Rounds {
  template <int sets>
  MELDRY_AVX512 static void run(__m256i (&v)[sets][4], const __m256i (&m)[sets][16]) {
    avx512_steps<0>(v, m);
  }
};

// Eight rows of eight 32-bit words in, eight columns out.
MELDRY_AVX2_STEP void transpose(__m256i (&r)[8]) {
  __m256i t[8], u[8];
  for (int n = 0; n < 8; n += 2) {
    t[n] = _mm256_unpacklo_epi32(r[n], r[n + 1]);
    t[n + 1] = _mm256_unpackhi_epi32(r[n], r[n + 1]);
  }
  for (int n = 0; n < 8; n += 4) {
    u[n] = _mm256_unpacklo_epi64(t[n], t[n + 2]);
    u[n + 1] = _mm256_unpackhi_epi64(t[n], t[n + 2]);
    u[n + 2] = _mm256_unpacklo_epi64(t[n + 1], t[n + 3]);
    u[n + 3] = _mm256_unpackhi_epi64(t[n + 1], t[n + 3]);
  }
  for (int n = 0; n < 4; ++n) {
    r[n] = _mm256_permute2x128_si256(u[n], u[n + 4], 0x20);
    r[n + 4] = _mm256_permute2x128_si256(u[n], u[n + 4], 0x31);
  }
}

// Eight lanes a set: lanes beyond `lanes` hash a block of zeros, again and
// again, and are never stored.
template <typename Rounds, int sets>
MELDRY_AVX2_STEP void md5_lanes(Md5State* state, const std::uint8_t* const* data, std::size_t lanes,
                                std::size_t blocks) {
  constexpr int width = 8 * sets;
  alignas(32) static constexpr std::uint8_t zeros[64] = {};
  const std::uint8_t* p[width];
  std::size_t step[width];
  alignas(32) std::uint32_t words[sets][4][8] = {};
  for (std::size_t n = 0; n < width; ++n) {
    p[n] = n < lanes ? data[n] : zeros;
    step[n] = n < lanes ? 64 : 0;
    for (int w = 0; w < 4; ++w) words[n / 8][w][n % 8] = n < lanes ? state[n][w] : 0;
  }
  __m256i v[sets][4];
  for (int s = 0; s < sets; ++s)
    for (int w = 0; w < 4; ++w)
      v[s][w] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words[s][w]));
  for (std::size_t b = 0; b < blocks; ++b) {
    __m256i m[sets][16];
    for (int s = 0; s < sets; ++s) {
      __m256i low[8], high[8];
      for (int n = 0; n < 8; ++n) {
        const std::uint8_t* block = p[8 * s + n] + step[8 * s + n] * b;
        low[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        high[n] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
      }
      transpose(low);
      transpose(high);
      for (int w = 0; w < 8; ++w) {
        m[s][w] = low[w];
        m[s][w + 8] = high[w];
      }
    }
    __m256i before[sets][4];
    for (int s = 0; s < sets; ++s)
      for (int w = 0; w < 4; ++w) before[s][w] = v[s][w];
    Rounds::run(v, m);
    for (int s = 0; s < sets; ++s)
      for (int w = 0; w < 4; ++w) v[s][w] = _mm256_add_epi32(v[s][w], before[s][w]);
  }
  for (int s = 0; s < sets; ++s)
    for (int w = 0; w < 4; ++w)
      _mm256_store_si256(reinterpret_cast<__m256i*>(words[s][w]), v[s][w]);
  for (std::size_t n = 0; n < lanes; ++n)
    for (int w = 0; w < 4; ++w) state[n][w] = words[n / 8][w][n % 8];
}

MELDRY_AVX2 void avx2_md5(Md5State* state, const std::uint8_t* const* data, std::size_t lanes,
                          std::size_t blocks) {
  md5_lanes<Avx2Rounds, 2>(state, data, lanes, blocks);
}

MELDRY_AVX512 void avx512_md5(Md5State* state, const std::uint8_t* const* data, std::size_t lanes,
                              std::size_t blocks) {
  md5_lanes<Avx512Rounds, 2>(state, data, lanes, blocks);
}

// x^(512+32), x^(512-32), x^(128+32) and x^(128-32) modulo the polynomial,
// bit-reflected and shifted left by one, as the reflected fold takes them.
constexpr long long fold4_low = 0x154442bd4, fold4_high = 0x1c6e41596;
constexpr long long fold1_low = 0x1751997d0, fold1_high = 0x0ccaa009e;

MELDRY_PCLMUL __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                     _mm_clmulepi64_si128(lane, constants, 0x11)),
                       next);
}

MELDRY_PCLMUL __m128i load(const std::byte* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

MELDRY_PCLMUL std::uint32_t pclmul_crc32(std::uint32_t crc_register, const std::byte* data,
                                         std::size_t count) {
  if (count < 64) return crc32_table_kernel.update(crc_register, data, count);
  // The register XORed into the first bytes leaves a message that gives the
  // same register from zero; each fold keeps that true of the lanes and the
  // bytes after them, and the last lane is 16 bytes of such a message.
  __m128i x[4] = {load(data), load(data + 16), load(data + 32), load(data + 48)};
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc_register)));
  data += 64;
  count -= 64;
  const __m128i by_four = _mm_set_epi64x(fold4_high, fold4_low);
  for (; count >= 64; data += 64, count -= 64)
    for (int i = 0; i < 4; ++i) x[i] = fold(x[i], by_four, load(data + 16 * i));
  const __m128i by_one = _mm_set_epi64x(fold1_high, fold1_low);
  __m128i lane = fold(fold(fold(x[0], by_one, x[1]), by_one, x[2]), by_one, x[3]);
  for (; count >= 16; data += 16, count -= 16) lane = fold(lane, by_one, load(data));
  alignas(16) std::byte last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), lane);
  return crc32_table_kernel.update(crc32_table_kernel.update(0, last, 16), data, count);
}

bool avx2_runs() { return __builtin_cpu_supports("avx2"); }
bool avx512_runs() {
  return avx2_runs() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
bool pclmul_runs() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }

const Md5LanesKernel md5_kernels[] = {
    {"avx512vl", avx512_md5, 16, avx512_runs},
    {"avx2", avx2_md5, 16, avx2_runs},
    md5_serial_kernel,
};

const Crc32Kernel crc_kernels[] = {
    {"pclmul", pclmul_crc32, pclmul_runs},
    crc32_table_kernel,
};

}  // namespace

std::span<const Md5LanesKernel> md5_lanes_kernels() { return md5_kernels; }
std::span<const Crc32Kernel> crc32_kernels() { return crc_kernels; }

}  // namespace meldry
