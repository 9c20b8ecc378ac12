// What the PAR 2.0 reader and writer share of a packet: the header's magic
// and size, and the types of the packets this program reads and writes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace meldry::par2 {

inline constexpr std::array<char, 8> magic = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
// Magic, length, packet MD5, set ID and type, before every body.
inline constexpr std::size_t header_size = 64;

// Each type is 16 bytes, padded with NULs.
inline constexpr std::string_view main_type{"PAR 2.0\0Main\0\0\0\0", 16};
inline constexpr std::string_view file_type{"PAR 2.0\0FileDesc", 16};
inline constexpr std::string_view hashes_type{"PAR 2.0\0IFSC\0\0\0\0", 16};
inline constexpr std::string_view slice_type{"PAR 2.0\0RecvSlic", 16};
inline constexpr std::string_view creator_type{"PAR 2.0\0Creator\0", 16};

}  // namespace meldry::par2
