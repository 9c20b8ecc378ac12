// Writes piece sets the way the splitter does, with every field open to change,
// for tests, the sample set and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meldry::testing {

using Bytes = std::vector<std::byte>;

Bytes to_bytes(std::string_view text);

// A 13-byte name field holding `name` and NULs after it (cut to 13 bytes).
std::array<char, 13> name_field(std::string_view name);

std::uint16_t pack_date(int year, int month, int day);
std::uint16_t pack_time(int hour, int minute, int second);

// One piece file. Defaults describe a well-formed piece; each field can be
// set to anything, and the optional ones replace what the writer works out.
struct PieceSpec {
  std::uint8_t version = 10;
  std::uint8_t compat_level = 10;
  std::uint8_t piece_number = 0;
  std::array<char, 13> file_name = name_field("REPORT.DOC");
  std::uint16_t attributes = 0x20;
  std::uint16_t file_time = pack_time(12, 0, 0);
  std::uint16_t file_date = pack_date(1994, 6, 1);
  std::array<std::uint8_t, 10> reserved{};
  Bytes data;
  std::optional<std::int32_t> data_length;  // stored length; data.size() by default
  // The data sits at data_start + 39. Above 1 leaves a gap after the header,
  // filled with gap_fill; below 1 is stored but the data still follows the header.
  std::int32_t data_start = 1;
  std::byte gap_fill{0xEE};
  std::array<std::uint8_t, 3> length_mark{};
  std::optional<std::uint32_t> crc;   // the data's checksum by default
  std::uint8_t end_record = 0;        // byte 0 of the end record; 1 marks the last piece
  std::optional<std::size_t> cut_at;  // keep only this many bytes of the file
};

// Splits `original` into consecutive pieces of the given sizes, each cut to
// what is left, and one more piece for anything left after them; numbered from
// 0, the last one marked.
std::vector<PieceSpec> split(const Bytes& original, const std::vector<std::size_t>& sizes);

// The bytes of one piece file.
Bytes encode_piece(const PieceSpec& piece);

// Writes pieces[i] to base + i ("dir/REPORT." gives dir/REPORT.0, ...).
// Returns false when a file cannot be written.
bool write_pieces(const std::string& base, const std::vector<PieceSpec>& pieces);

// Paths are std::filesystem paths, so a name outside the ANSI code page works
// on Windows too.
bool write_file(const std::filesystem::path& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::filesystem::path& path);

// The CRC-16/ARC of `data` (reflected polynomial 0xA001, initial 0, no final
// XOR), the checksum a piece stores in the low half of its crc field.
std::uint16_t crc16_arc(std::span<const std::byte> data);

// Deterministic bytes that do not repeat in short cycles.
Bytes pattern_bytes(std::size_t count, std::uint32_t seed = 1);

}  // namespace meldry::testing
