// The checksum kernel for ARM64 that folds the data with the 64-bit polynomial
// multiply (PMULL) of the cryptography extension.
#include <arm_neon.h>

#include "pieces/checksum.h"
#include "pieces/checksum_constants.h"
#include "pieces/checksum_kernels.h"
#include "platform/cpu_features.h"

namespace meldry {
namespace {

namespace k = crc_constants;

#define MELDRY_PMULL __attribute__((target("+crypto")))

MELDRY_PMULL uint64x2_t multiply(std::uint64_t a, std::uint64_t b) {
  return vreinterpretq_u64_p128(vmull_p64(static_cast<poly64_t>(a), static_cast<poly64_t>(b)));
}

MELDRY_PMULL std::uint64_t clmul(std::uint64_t a, std::uint64_t b) {
  return vgetq_lane_u64(multiply(a, b), 0);
}

// Multiplies the lane's low qword by the constants' low one and its high qword
// by their high one: the lane moved forward by the constants' distance.
MELDRY_PMULL uint64x2_t fold(uint64x2_t lane, uint64x2_t constants) {
  const uint64x2_t low = multiply(vgetq_lane_u64(lane, 0), vgetq_lane_u64(constants, 0));
  const uint64x2_t high = vreinterpretq_u64_p128(
      vmull_high_p64(vreinterpretq_p64_u64(lane), vreinterpretq_p64_u64(constants)));
  return veorq_u64(low, high);
}

MELDRY_PMULL uint64x2_t load(const std::byte* data) {
  return vld1q_u64(reinterpret_cast<const std::uint64_t*>(data));
}

MELDRY_PMULL uint64x2_t pair(std::uint64_t low, std::uint64_t high) {
  return vcombine_u64(vcreate_u64(low), vcreate_u64(high));
}

MELDRY_PMULL std::int32_t crc_pmull(std::int32_t crc_register, const std::byte* data,
                                    std::size_t count) {
  // A negative register shifts in ones, which no fold describes.
  if (count < 64 || crc_register < 0) return crc_update_serial(crc_register, data, count);
  uint64x2_t lanes[4] = {load(data), load(data + 16), load(data + 32), load(data + 48)};
  lanes[0] = veorq_u64(lanes[0], pair(static_cast<std::uint32_t>(crc_register), 0));
  data += 64;
  count -= 64;
  const uint64x2_t by_four = pair(k::fold_high(512), k::fold_low(512));
  for (; count >= 64; data += 64, count -= 64)
    for (int i = 0; i < 4; ++i) lanes[i] = veorq_u64(fold(lanes[i], by_four), load(data + 16 * i));
  const uint64x2_t by_one = pair(k::fold_high(128), k::fold_low(128));
  uint64x2_t lane = lanes[0];
  for (int i = 1; i < 4; ++i) lane = veorq_u64(fold(lane, by_one), lanes[i]);
  for (; count >= 16; data += 16, count -= 16) lane = veorq_u64(fold(lane, by_one), load(data));
  const std::int32_t reg = k::reduce_lane(vgetq_lane_u64(lane, 0), vgetq_lane_u64(lane, 1), clmul);
  return crc_update_serial(reg, data, count);
}

const CrcKernel kernels[] = {
    {"pmull", crc_pmull, cpu_has_pmull},
    crc_table_kernel,
};

}  // namespace

std::span<const CrcKernel> crc_kernels() { return kernels; }

}  // namespace meldry
