// The piece-set writer against published check values and bytes laid out by
// hand, so that it does not merely agree with the program it feeds.
#include "support/piece_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace meldry::testing {
namespace {

// Bytes from a string of hex pairs; blanks are ignored.
Bytes hex(std::string_view text) {
  Bytes out;
  std::string digits;
  for (const char c : text)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(std::byte(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(PieceWriter, ChecksumMatchesPublishedAndDerivedValues) {
  Bytes all_bytes(256);
  for (std::size_t i = 0; i < all_bytes.size(); ++i) all_bytes[i] = std::byte(i);
  const struct {
    Bytes data;
    std::uint16_t crc;
  } cases[] = {
      {to_bytes(""), 0x0000},
      {to_bytes("A"), 0x30C0},
      {to_bytes("123456789"), 0xBB3D},  // the catalogue's check value of CRC-16/ARC
      // Worked out apart from this code, with a bit-by-bit and a table-driven form.
      {to_bytes("The quick brown fox jumps over the lazy dog"), 0xFCDF},
      {all_bytes, 0xBAD3},
  };
  for (const auto& c : cases) EXPECT_EQ(crc16_arc(c.data), c.crc) << c.data.size();
}

TEST(PieceWriter, LaysOutHeaderDataAndTrailerByteForByte) {
  PieceSpec piece;
  piece.version = 12;
  piece.compat_level = 10;
  piece.piece_number = 3;
  piece.file_name = name_field("AB.C");
  piece.attributes = 0x0121;
  piece.file_time = 0x1234;
  piece.file_date = 0x5678;
  piece.reserved = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  piece.data = to_bytes("123456789");
  piece.length_mark = {0xA1, 0xA2, 0xA3};
  piece.end_record = 1;
  // The header with the given data_length and data_start fields, in hex.
  const auto header = [](std::string length, std::string start) {
    return "0C 0A 03  41 42 2E 43 00 00 00 00 00 00 00 00 00  21 01  34 12  78 56" + length +
           "01 02 03 04 05 06 07 08 09 0A" + start;
  };
  const std::string data = "31 32 33 34 35 36 37 38 39";
  const std::string trailer = "A1 A2 A3  3D BB 00 00  01 00 00";

  // data_start 1 puts the data right after the 40-byte header, at 1 + 39.
  EXPECT_EQ(encode_piece(piece), hex(header("09 00 00 00", "01 00 00 00") + data + trailer));

  // Above 1 it leaves a gap, filled with gap_fill.
  piece.data_start = 4;
  EXPECT_EQ(encode_piece(piece),
            hex(header("09 00 00 00", "04 00 00 00") + "EE EE EE" + data + trailer));

  // Stored fields replace what the writer works out; the cut comes last.
  piece.data_start = -39;
  piece.data_length = -2;
  piece.crc = 0x89ABCDEF;
  piece.cut_at = 55;
  EXPECT_EQ(encode_piece(piece),
            hex(header("FE FF FF FF", "D9 FF FF FF") + data + "A1 A2 A3  EF CD AB"));
}

}  // namespace
}  // namespace meldry::testing
