// Reading piece headers and trailers from their bytes.
#include "pieces/layout.h"

#include <algorithm>

namespace meldry {
namespace {

// Does not check the offset; callers must keep it within the span.
std::uint8_t u8(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}

// Low byte first: 0x34 0x12 gives 0x1234.
std::uint16_t u16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>(u8(b, at) | u8(b, at + 1) << 8);
}

std::uint32_t u32(std::span<const std::byte> b, std::size_t at) {
  // The upper half is widened to unsigned before the shift, so a value of 0x8000 or more does not
  // pass through a signed int.
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

// N cannot be deduced from the arguments, so callers name it, as in bytes_at<3>.
template <std::size_t N>
std::array<std::uint8_t, N> bytes_at(std::span<const std::byte> b, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = u8(b, at + i);
  return out;
}

void put16(std::span<std::byte> b, std::size_t at, std::uint16_t value) {
  b[at] = std::byte(value & 0xFF);
  b[at + 1] = std::byte(value >> 8);
}

// Writes the low half first, so 0x0000BB3D is stored as 3D BB 00 00.
void put32(std::span<std::byte> b, std::size_t at, std::uint32_t value) {
  put16(b, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(b, at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

// The fixed-size span guarantees 40 bytes, so every offset used here is in range. Bytes 26 to 35
// are not read, and so are lost when a header is parsed and encoded again.
PieceHeader parse_header(std::span<const std::byte, header_size> bytes) {
  PieceHeader h;
  h.version = u8(bytes, 0);
  h.compat_level = u8(bytes, 1);
  h.piece_number = u8(bytes, 2);
  // Copies all 13 bytes, including any after the NUL. A name without a NUL stays unterminated, so
  // it must not be used as a C string unchecked.
  for (std::size_t i = 0; i < file_name_size; ++i) h.file_name[i] = static_cast<char>(bytes[3 + i]);
  h.attributes = u16(bytes, 16);
  h.file_time = u16(bytes, 18);
  h.file_date = u16(bytes, 20);
  // The conversion keeps the bit pattern, so FF FF FF FF becomes -1. Callers must expect negative
  // lengths and starts.
  h.data_length = static_cast<std::int32_t>(u32(bytes, 22));
  h.data_start = static_cast<std::int32_t>(u32(bytes, 36));
  return h;
}

PieceTrailer parse_trailer(std::span<const std::byte, trailer_size> bytes) {
  PieceTrailer t;
  t.length_mark = bytes_at<3>(bytes, 0);
  // The crc sits at the odd offset 3; reading it byte by byte avoids any alignment demand.
  t.crc = u32(bytes, 3);
  t.end_record = bytes_at<3>(bytes, 7);
  return t;
}

std::array<std::byte, header_size> encode_header(const PieceHeader& header) {
  // Zero-filling first is what leaves bytes 26 to 35 zero, as no line below writes them.
  std::array<std::byte, header_size> b{};
  b[0] = std::byte(header.version);
  b[1] = std::byte(header.compat_level);
  b[2] = std::byte(header.piece_number);
  for (std::size_t i = 0; i < file_name_size; ++i)
    b[3 + i] = std::byte(static_cast<unsigned char>(header.file_name[i]));
  put16(b, 16, header.attributes);
  put16(b, 18, header.file_time);
  put16(b, 20, header.file_date);
  // The cast to unsigned keeps the two's complement bits: -2 is stored as FE FF FF FF, which
  // parse_header turns back into -2.
  put32(b, 22, static_cast<std::uint32_t>(header.data_length));
  put32(b, 36, static_cast<std::uint32_t>(header.data_start));
  return b;
}

std::array<std::byte, trailer_size> encode_trailer(const PieceTrailer& trailer) {
  std::array<std::byte, trailer_size> b{};
  // One index serves both three-byte fields, at offsets 0 to 2 and 7 to 9; the crc fills the gap
  // between them.
  for (std::size_t i = 0; i < 3; ++i) {
    b[i] = std::byte(trailer.length_mark[i]);
    b[7 + i] = std::byte(trailer.end_record[i]);
  }
  put32(b, 3, trailer.crc);
  return b;
}

bool header_readable(const PieceHeader& header) {
  return header.compat_level <= readable_compat_level;
}

std::string version_text(std::uint8_t version) {
  // For 255 the quotient is 25 and the remainder 5, giving "25.5".
  return std::to_string(version / 10) + '.' + std::to_string(version % 10);
}

bool same_original(const PieceHeader& a, const PieceHeader& b) {
  // Bytes after the NUL are not part of the name, so they may differ.
  const auto name_end = [](const PieceHeader& h) {
    const auto nul = std::find(h.file_name.begin(), h.file_name.end(), '\0');
    // The end lies one past the NUL, so the terminator is compared too. Without a NUL it is the
    // end of the array.
    return nul == h.file_name.end() ? nul : nul + 1;
  };
  // The form of std::equal with four iterators also compares lengths, so a name that is a prefix
  // of the other does not match.
  return std::equal(a.file_name.begin(), name_end(a), b.file_name.begin(), name_end(b)) &&
         a.attributes == b.attributes && a.file_time == b.file_time && a.file_date == b.file_date;
}

// Only the value 1 counts; other nonzero values do not mark the last piece.
bool is_last(const PieceTrailer& trailer) { return trailer.end_record[0] == 1; }

bool crc_matches(const PieceTrailer& trailer, std::int32_t crc_register) {
  // A negative register converts to its 32-bit pattern, so -1 matches only a stored 0xFFFFFFFF.
  return trailer.crc == static_cast<std::uint32_t>(crc_register);
}

bool length_mark_refuses(const PieceTrailer& trailer) {
  const auto& m = trailer.length_mark;
  // Tests bit 0 rather than nonzero: {0, 3, 0xFF} is refused, while {0, 2, 2} is not.
  return m[0] == 0 && (m[1] & 1) != 0 && (m[2] & 1) != 0;
}

}  // namespace meldry
