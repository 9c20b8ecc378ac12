// Checksum kernels for x86-64 that fold the data with carry-less
// multiplication (PCLMULQDQ, and VPCLMULQDQ on 256-bit registers).
#include <immintrin.h>

#include "pieces/checksum.h"
#include "pieces/checksum_constants.h"
#include "pieces/checksum_kernels.h"

namespace meldry {
namespace {

namespace k = crc_constants;

// Only the functions marked with these macros are compiled for the extra instructions, so the file
// needs no special build flags. In return, they may be entered only after the matching runs_here
// test has passed.
#define MELDRY_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define MELDRY_VPCLMUL __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

// Gives the low 64 bits of the product, which is all that reduce_lane uses.
MELDRY_PCLMUL std::uint64_t clmul(std::uint64_t a, std::uint64_t b) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                                               _mm_cvtsi64_si128(static_cast<long long>(b)), 0x00);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

// The low qword holds the earlier eight bytes and so the higher powers, the order reduce_lane
// expects.
MELDRY_PCLMUL std::int32_t reduce(__m128i lane) {
  return k::reduce_lane(static_cast<std::uint64_t>(_mm_cvtsi128_si64(lane)),
                        static_cast<std::uint64_t>(_mm_extract_epi64(lane, 1)), clmul);
}

// Multiplies low qword by low and high by high. The XOR of the products is congruent, modulo the
// polynomial, to the lane moved forward by the distance its constants were made for. The caller
// must then XOR in the block that lies exactly that far ahead.
MELDRY_PCLMUL __m128i fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                       _mm_clmulepi64_si128(lane, constants, 0x11));
}

// Accepts any alignment. The first byte lands in the lowest bits, where the reflected form has its
// highest powers.
MELDRY_PCLMUL __m128i load(const std::byte* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// The intrinsic takes the high qword first, hence the swapped order. Callers pass fold_high as
// `low`, because a lane's low qword holds the higher powers.
MELDRY_PCLMUL __m128i pair(std::uint64_t low, std::uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Folds single 16-byte blocks onto `lane`, reduces it, and leaves the last
// bytes to the serial form.
MELDRY_PCLMUL std::int32_t finish(__m128i lane, const std::byte* data, std::size_t count) {
  const __m128i by_one = pair(k::fold_high(128), k::fold_low(128));
  // The distance is 128 bits because each block starts 16 bytes after the one before. At most 15
  // bytes are left for the serial form, which continues from the reduced register.
  for (; count >= 16; data += 16, count -= 16) lane = _mm_xor_si128(fold(lane, by_one), load(data));
  return crc_update_serial(reduce(lane), data, count);
}

MELDRY_PCLMUL std::int32_t crc_pclmul(std::int32_t crc_register, const std::byte* data,
                                      std::size_t count) {
  // A negative register shifts in ones, which no fold describes.
  if (count < 64 || crc_register < 0) return crc_update_serial(crc_register, data, count);
  // Needs the 64 bytes checked above. For 100 bytes, 64 are loaded here, the loop below does not
  // run, and finish folds two blocks and passes 4 bytes to the serial form.
  __m128i lanes[4] = {load(data), load(data + 16), load(data + 32), load(data + 48)};
  // The checksum is linear, so XORing the register into the first four bytes equals starting from
  // it. It must happen before the first fold.
  lanes[0] = _mm_xor_si128(lanes[0], _mm_cvtsi32_si128(crc_register));
  data += 64;
  count -= 64;
  // Each lane next meets the block 64 bytes on, a distance of 512 bits.
  const __m128i by_four = pair(k::fold_high(512), k::fold_low(512));
  for (; count >= 64; data += 64, count -= 64)
    for (int i = 0; i < 4; ++i)
      lanes[i] = _mm_xor_si128(fold(lanes[i], by_four), load(data + 16 * i));
  const __m128i by_one = pair(k::fold_high(128), k::fold_low(128));
  __m128i lane = lanes[0];
  // Merges from the oldest lane to the newest: each fold moves the sum 16 bytes forward, onto the
  // lane that follows it in the data.
  for (int i = 1; i < 4; ++i) lane = _mm_xor_si128(fold(lane, by_one), lanes[i]);
  return finish(lane, data, count);
}

// The 128-bit fold done on both halves at once; nothing crosses between the halves.
MELDRY_VPCLMUL __m256i fold(__m256i lanes, __m256i constants) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(lanes, constants, 0x00),
                          _mm256_clmulepi64_epi128(lanes, constants, 0x11));
}

MELDRY_VPCLMUL __m256i load_wide(const std::byte* data) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}

// Repeats the pair in both halves, since each half is multiplied by its own copy.
MELDRY_VPCLMUL __m256i wide_pair(std::uint64_t low, std::uint64_t high) {
  return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                           static_cast<long long>(high), static_cast<long long>(low));
}

MELDRY_VPCLMUL std::int32_t crc_vpclmul(std::int32_t crc_register, const std::byte* data,
                                        std::size_t count) {
  // Short or negative input goes to the 128-bit kernel, which in turn hands what it cannot fold to
  // the serial form.
  if (count < 256 || crc_register < 0) return crc_pclmul(crc_register, data, count);
  // Four registers of two 16-byte lanes each: eight consecutive blocks.
  __m256i regs[4] = {load_wide(data), load_wide(data + 32), load_wide(data + 64),
                     load_wide(data + 96)};
  // The register goes into the lowest qword, over the first data bytes. It is not negative here,
  // so widening it to 64 bits sets no upper bits.
  regs[0] = _mm256_xor_si256(regs[0], _mm256_set_epi64x(0, 0, 0, crc_register));
  data += 128;
  count -= 128;
  // Eight blocks of 16 bytes make a distance of 1024 bits. For 300 bytes, 128 are loaded, one
  // round leaves 44, and finish folds two blocks and passes on 12 bytes.
  const __m256i by_eight = wide_pair(k::fold_high(1024), k::fold_low(1024));
  for (; count >= 128; data += 128, count -= 128)
    for (int i = 0; i < 4; ++i)
      regs[i] = _mm256_xor_si256(fold(regs[i], by_eight), load_wide(data + 32 * i));
  // Neighbouring registers start 32 bytes apart, so they merge over 256 bits.
  const __m256i by_two = wide_pair(k::fold_high(256), k::fold_low(256));
  __m256i reg = regs[0];
  for (int i = 1; i < 4; ++i) reg = _mm256_xor_si256(fold(reg, by_two), regs[i]);
  const __m128i by_one = pair(k::fold_high(128), k::fold_low(128));
  // The lower half holds the earlier 16 bytes, so it is folded over 128 bits onto the upper half.
  const __m128i lane =
      _mm_xor_si128(fold(_mm256_castsi256_si128(reg), by_one), _mm256_extracti128_si256(reg, 1));
  return finish(lane, data, count);
}

// SSE4.1 is needed as well, for the qword extraction in reduce.
bool pclmul_runs() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }

// Includes the 128-bit test because crc_vpclmul also calls crc_pclmul and finish.
bool vpclmul_runs() {
  return pclmul_runs() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

// Order matters: fastest first, table kernel last. Copying crc_table_kernel is sound during
// start-up because it is constinit, and so has its value before any dynamic initialization.
const CrcKernel kernels[] = {
    {"vpclmulqdq", crc_vpclmul, vpclmul_runs},
    {"pclmulqdq", crc_pclmul, pclmul_runs},
    crc_table_kernel,
};

}  // namespace

std::span<const CrcKernel> crc_kernels() { return kernels; }

}  // namespace meldry
