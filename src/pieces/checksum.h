// The per-piece checksum: CRC-16/ARC (reflected polynomial 0xA001, initial 0,
// no final XOR) kept in a signed 32-bit register, by the fastest form this
// processor runs, each equal to the bit-serial one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace meldry {

// Returns the register after `count` bytes at `data` have been taken in, in
// order. A register carried across calls gives the same result as one call
// over the whole input.
std::int32_t crc_update(std::int32_t crc_register, const std::byte* data, std::size_t count);

// The bit-serial form, eight shift-and-xor steps a byte with an arithmetic
// shift of the whole register: the reference every faster form must equal.
std::int32_t crc_update_serial(std::int32_t crc_register, const std::byte* data, std::size_t count);

}  // namespace meldry
