// The byte layout of a piece file: the 40-byte header before the data and the
// 10-byte trailer after it, all integers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace meldry {

inline constexpr std::size_t header_size = 40;
inline constexpr std::size_t trailer_size = 10;
inline constexpr std::size_t file_name_size = 13;
// The data of a piece begins at data_start plus this, not plus header_size.
inline constexpr std::int64_t data_offset_bias = 39;
// A piece carries less data than this: the joiner counts its 32 KiB blocks
// in a signed 16-bit value, so 2^30 bytes or more cannot be described.
inline constexpr std::int64_t data_length_limit = std::int64_t{1} << 30;
// The highest compat_level this program can read.
inline constexpr std::uint8_t readable_compat_level = 10;

struct PieceHeader {
  std::uint8_t version = 0;       // splitter version times ten
  std::uint8_t compat_level = 0;  // readable when at most readable_compat_level
  std::uint8_t piece_number = 0;
  std::array<char, file_name_size> file_name{};  // NUL-terminated when well formed
  std::uint16_t attributes = 0;                  // MS-DOS attribute word
  std::uint16_t file_time = 0;                   // MS-DOS packed time
  std::uint16_t file_date = 0;                   // MS-DOS packed date
  std::int32_t data_length = 0;
  std::int32_t data_start = 0;  // data at data_start + data_offset_bias
};

struct PieceTrailer {
  std::array<std::uint8_t, 3> length_mark{};
  std::uint32_t crc = 0;
  std::array<std::uint8_t, 3> end_record{};
};

// Fields are taken at their offsets without any check of their values.
PieceHeader parse_header(std::span<const std::byte, header_size> bytes);
PieceTrailer parse_trailer(std::span<const std::byte, trailer_size> bytes);

// The reverse of the parsers: every field at its offset, bytes 26 to 35 zero.
// Parsing the result gives the record back.
std::array<std::byte, header_size> encode_header(const PieceHeader& header);
std::array<std::byte, trailer_size> encode_trailer(const PieceTrailer& trailer);

bool header_readable(const PieceHeader& header);

// True when `a` and `b` describe the same original file: the stored name up
// to and including its NUL (all 13 bytes when it has none), the attribute
// word, the time and the date. Pieces that disagree come from different sets,
// whatever their numbers and checksums say.
bool same_original(const PieceHeader& a, const PieceHeader& b);

// A version as messages show it: "1.2" for 12, "25.5" for 255.
std::string version_text(std::uint8_t version);

// True when the trailer marks the last piece of the set.
bool is_last(const PieceTrailer& trailer);

// True when the stored crc equals the register in all 32 bits.
bool crc_matches(const PieceTrailer& trailer, std::int32_t crc_register);

// True when the length mark says the piece has an incorrect length: byte 0 is
// zero and bytes 1 and 2 both have bit 0 set.
bool length_mark_refuses(const PieceTrailer& trailer);

}  // namespace meldry
