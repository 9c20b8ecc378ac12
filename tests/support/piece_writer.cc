// The piece-set writer.
#include "support/piece_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace meldry::testing {
namespace {

// The layout as the splitter writes it, kept apart from the program's own
// constants so that a mistake in one shows up against the other.
inline constexpr std::size_t header_bytes = 40;
// Each header offset is the previous one plus that field's width, from here to at_data_start,
// whose 4 bytes end at header_bytes.
inline constexpr std::size_t at_version = 0;
inline constexpr std::size_t at_compat_level = 1;
inline constexpr std::size_t at_piece_number = 2;
inline constexpr std::size_t at_file_name = 3;  // 13 bytes
inline constexpr std::size_t at_attributes = 16;
inline constexpr std::size_t at_file_time = 18;
inline constexpr std::size_t at_file_date = 20;
inline constexpr std::size_t at_data_length = 22;
inline constexpr std::size_t at_reserved = 26;  // 10 bytes
inline constexpr std::size_t at_data_start = 36;
// A data_start of 1 gives offset 40, the first byte after the header.
inline constexpr std::int64_t data_start_bias = 39;  // the data sits at data_start + 39
// The trailer, from the end of the data.
inline constexpr std::size_t trailer_bytes = 10;
// Offsets within the trailer: 3 bytes of mark, 4 of checksum and 3 of end record make up
// trailer_bytes.
inline constexpr std::size_t at_length_mark = 0;  // 3 bytes
inline constexpr std::size_t at_crc = 3;
inline constexpr std::size_t at_end_record = 7;  // 3 bytes

// CRC-16/ARC driven by a table of the reflected polynomial, a form unlike the
// program's bit-serial one.
constexpr std::array<std::uint16_t, 256> crc16_arc_table = [] {
  std::array<std::uint16_t, 256> table{};
  // Entry i is what eight shifts make of byte i, low bit first; entry 1 comes out as 0xC0C1.
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    table[i] = static_cast<std::uint16_t>(c);
  }
  return table;
}();

// Writes in place, low byte first, and never grows `out`, which must already reach past at + 1.
void put_u16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = std::byte(v & 0xFF);
  out[at + 1] = std::byte(v >> 8);
}

void put_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  put_u16(out, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

// Each byte is folded into the low half of the CRC to pick a table entry. For "A" the index is
// 0x41 and the result 0x30C0; empty data gives 0.
std::uint16_t crc16_arc(std::span<const std::byte> data) {
  std::uint16_t crc = 0;
  for (const std::byte b : data)
    crc = static_cast<std::uint16_t>(crc >> 8 ^
                                     crc16_arc_table[(crc ^ static_cast<unsigned>(b)) & 0xFF]);
  return crc;
}

Bytes to_bytes(std::string_view text) {
  Bytes out(text.size());
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

// A name of 13 characters or more fills the field and leaves no NUL at its end.
std::array<char, 13> name_field(std::string_view name) {
  std::array<char, 13> field{};
  std::copy_n(name.begin(), std::min(name.size(), field.size()), field.begin());
  return field;
}

// The day takes bits 0 to 4, the month 5 to 8 and the year since 1980 the rest: 1994-06-01 is 14
// << 9 | 6 << 5 | 1 = 0x1CC1. Ranges are not checked, so a larger value spills into the next
// field.
std::uint16_t pack_date(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

// Seconds are stored in twos, so an odd second is rounded down.
std::uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::vector<PieceSpec> split(const Bytes& original, const std::vector<std::size_t>& sizes) {
  std::vector<PieceSpec> pieces;
  std::size_t at = 0;
  const auto add = [&](std::size_t size) {
    PieceSpec piece;
    // The number is one byte and wraps to 0 after 255.
    piece.piece_number = static_cast<std::uint8_t>(pieces.size());
    piece.data.assign(original.begin() + static_cast<std::ptrdiff_t>(at),
                      original.begin() + static_cast<std::ptrdiff_t>(at + size));
    pieces.push_back(piece);
    at += size;
  };
  // Ten bytes with sizes {4, 4} give pieces of 4 and 4, then 2 from the line below. Sizes left
  // over once the data has run out give empty pieces.
  for (const std::size_t size : sizes) add(std::min(size, original.size() - at));
  // The second condition gives an empty original with no sizes one empty piece, so pieces.back()
  // is valid.
  if (at < original.size() || pieces.empty()) add(original.size() - at);
  pieces.back().end_record = 1;
  return pieces;
}

Bytes encode_piece(const PieceSpec& piece) {
  // Widened to 64 bits first, so that adding the bias cannot overflow near the top of the 32-bit
  // range.
  const std::int64_t offset = std::int64_t{piece.data_start} + data_start_bias;
  // A negative offset becomes 0 before the unsigned cast, then rises to the header's end. A
  // data_start of 4 gives 43 and a gap of 3 bytes; -39 gives 40 and none.
  const std::size_t data_at =
      std::max(header_bytes, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)));
  // The fill goes everywhere, but the writes below cover the whole header, data and trailer, so it
  // remains only in the gap.
  Bytes out(data_at + piece.data.size() + trailer_bytes, piece.gap_fill);
  out[at_version] = std::byte(piece.version);
  out[at_compat_level] = std::byte(piece.compat_level);
  out[at_piece_number] = std::byte(piece.piece_number);
  for (std::size_t i = 0; i < piece.file_name.size(); ++i)
    out[at_file_name + i] = std::byte(piece.file_name[i]);
  put_u16(out, at_attributes, piece.attributes);
  put_u16(out, at_file_time, piece.file_time);
  put_u16(out, at_file_date, piece.file_date);
  // A given length is stored as its two's complement bits, so -2 becomes FE FF FF FF; it does not
  // change how much data is written.
  put_u32(out, at_data_length,
          static_cast<std::uint32_t>(
              piece.data_length.value_or(static_cast<std::int32_t>(piece.data.size()))));
  for (std::size_t i = 0; i < piece.reserved.size(); ++i)
    out[at_reserved + i] = std::byte(piece.reserved[i]);
  put_u32(out, at_data_start, static_cast<std::uint32_t>(piece.data_start));

  std::copy(piece.data.begin(), piece.data.end(),
            out.begin() + static_cast<std::ptrdiff_t>(data_at));

  // The stored checksum is the CRC-16 widened to 32 bits: high half zero.
  // Worked out only when not given, since the fuzzer gives it for every piece.
  const std::uint32_t crc = piece.crc ? *piece.crc : crc16_arc(piece.data);
  const std::size_t trailer = data_at + piece.data.size();
  for (std::size_t i = 0; i < 3; ++i)
    out[trailer + at_length_mark + i] = std::byte(piece.length_mark[i]);
  put_u32(out, trailer + at_crc, crc);
  out[trailer + at_end_record] = std::byte(piece.end_record);
  out[trailer + at_end_record + 1] = out[trailer + at_end_record + 2] = std::byte{0};

  // Done last, so a cut may fall inside any part. A cut past the end changes nothing.
  if (piece.cut_at) out.resize(std::min(*piece.cut_at, out.size()));
  return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this covers it too.
  return static_cast<bool>(file);
}

std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty one gives empty Bytes.
  if (!file) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return to_bytes(all);
}

// The suffix is the index in `pieces`, not piece_number. Files written before a failure stay on
// disk.
bool write_pieces(const std::string& base, const std::vector<PieceSpec>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!write_file(base + std::to_string(i), encode_piece(pieces[i]))) return false;
  return true;
}

Bytes pattern_bytes(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  // The 1 keeps seed 0 from giving a zero state, which the shifts and XORs below would never
  // leave.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The state does not depend on `count`, so a shorter run is a prefix of a longer one with the
    // same seed.
    b = std::byte(x >> 24);
  }
  return out;
}

}  // namespace meldry::testing
