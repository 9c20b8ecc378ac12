// CRC-32 (the reflected 0xEDB88320 polynomial of Ethernet and zip), the quick
// check the recovery data keeps beside each slice's MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace meldry {

// Continues `crc` (0 for a start) over `data`; the result is the CRC-32 of
// everything given so far. Cannot fail.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data);

}  // namespace meldry
