// The piece-set writer.
#include "support/piece_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "pieces/checksum.h"
#include "pieces/layout.h"

namespace meldry::testing {
namespace {

void put_u16(Bytes& out, std::size_t at, std::uint16_t v) {
  out[at] = std::byte(v & 0xFF);
  out[at + 1] = std::byte(v >> 8);
}

void put_u32(Bytes& out, std::size_t at, std::uint32_t v) {
  put_u16(out, at, static_cast<std::uint16_t>(v & 0xFFFF));
  put_u16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

Bytes to_bytes(std::string_view text) {
  Bytes out(text.size());
  std::transform(text.begin(), text.end(), out.begin(), [](char c) { return std::byte(c); });
  return out;
}

std::array<char, 13> name_field(std::string_view name) {
  std::array<char, 13> field{};
  std::copy_n(name.begin(), std::min(name.size(), field.size()), field.begin());
  return field;
}

std::uint16_t pack_date(int year, int month, int day) {
  return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}

std::uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

std::vector<PieceSpec> split(const Bytes& original, const std::vector<std::size_t>& sizes) {
  std::vector<PieceSpec> pieces;
  std::size_t at = 0;
  const auto add = [&](std::size_t size) {
    PieceSpec piece;
    piece.piece_number = static_cast<std::uint8_t>(pieces.size());
    piece.data.assign(original.begin() + static_cast<std::ptrdiff_t>(at),
                      original.begin() + static_cast<std::ptrdiff_t>(at + size));
    pieces.push_back(piece);
    at += size;
  };
  for (const std::size_t size : sizes) add(std::min(size, original.size() - at));
  if (at < original.size() || pieces.empty()) add(original.size() - at);
  pieces.back().end_record = 1;
  return pieces;
}

Bytes encode_piece(const PieceSpec& piece) {
  const std::int64_t offset = std::int64_t{piece.data_start} + data_offset_bias;
  const std::size_t data_at =
      std::max(header_size, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)));
  Bytes out(data_at + piece.data.size() + trailer_size, piece.gap_fill);
  out[0] = std::byte(piece.version);
  out[1] = std::byte(piece.compat_level);
  out[2] = std::byte(piece.piece_number);
  for (std::size_t i = 0; i < piece.file_name.size(); ++i)
    out[3 + i] = std::byte(piece.file_name[i]);
  put_u16(out, 16, piece.attributes);
  put_u16(out, 18, piece.file_time);
  put_u16(out, 20, piece.file_date);
  put_u32(out, 22,
          static_cast<std::uint32_t>(
              piece.data_length.value_or(static_cast<std::int32_t>(piece.data.size()))));
  for (std::size_t i = 0; i < piece.reserved.size(); ++i)
    out[26 + i] = std::byte(piece.reserved[i]);
  put_u32(out, 36, static_cast<std::uint32_t>(piece.data_start));

  std::copy(piece.data.begin(), piece.data.end(),
            out.begin() + static_cast<std::ptrdiff_t>(data_at));

  const std::uint32_t crc = piece.crc.value_or(
      static_cast<std::uint32_t>(crc_update_serial(0, piece.data.data(), piece.data.size())));
  const std::size_t trailer = data_at + piece.data.size();
  for (std::size_t i = 0; i < 3; ++i) out[trailer + i] = std::byte(piece.length_mark[i]);
  put_u32(out, trailer + 3, crc);
  out[trailer + 7] = std::byte(piece.end_record);
  out[trailer + 8] = out[trailer + 9] = std::byte{0};

  if (piece.cut_at) out.resize(std::min(*piece.cut_at, out.size()));
  return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return to_bytes(all);
}

bool write_pieces(const std::string& base, const std::vector<PieceSpec>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!write_file(base + std::to_string(i), encode_piece(pieces[i]))) return false;
  return true;
}

Bytes pattern_bytes(std::size_t count, std::uint32_t seed) {
  Bytes out(count);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = std::byte(x >> 24);
  }
  return out;
}

}  // namespace meldry::testing
