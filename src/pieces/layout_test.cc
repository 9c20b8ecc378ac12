// Header and trailer fields at their offsets, and the tests made on them.
#include "pieces/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace meldry {
namespace {

// Builds an image from offset and value pairs, leaving unnamed offsets zero. Offsets are not
// checked against N, and N must be given explicitly because the list does not reveal it.
template <std::size_t N>
std::array<std::byte, N> bytes_of(std::initializer_list<std::pair<std::size_t, int>> set) {
  std::array<std::byte, N> bytes{};
  for (const auto& [at, value] : set) bytes[at] = std::byte(value);
  return bytes;
}

TEST(ParseHeader, ReadsEveryFieldAtItsOffsetLittleEndian) {
  // The multi-byte fields hold different bytes at each position, so a swapped order would show.
  // Offsets 26 and 35, the edges of the unread gap, are nonzero to catch a neighbouring field that
  // reads too far.
  auto bytes =
      bytes_of<header_size>({{0, 12},    {1, 10},    {2, 200},   {3, 'R'},   {4, 'E'},   {5, 'P'},
                             {16, 0x21}, {17, 0x01}, {18, 0x34}, {19, 0x12}, {20, 0x78}, {21, 0x56},
                             {22, 0x04}, {23, 0x03}, {24, 0x02}, {25, 0x01}, {26, 0xAA}, {35, 0xBB},
                             {36, 0x08}, {37, 0x07}, {38, 0x06}, {39, 0x05}});
  const PieceHeader h = parse_header(bytes);
  EXPECT_EQ(h.version, 12);
  EXPECT_EQ(h.compat_level, 10);
  EXPECT_EQ(h.piece_number, 200);
  // Offset 6 was left zero, so the C string ends after three letters.
  EXPECT_EQ(std::string(h.file_name.data()), "REP");
  EXPECT_EQ(h.attributes, 0x0121);
  EXPECT_EQ(h.file_time, 0x1234);
  EXPECT_EQ(h.file_date, 0x5678);
  EXPECT_EQ(h.data_length, 0x01020304);
  EXPECT_EQ(h.data_start, 0x05060708);
}

TEST(ParseHeader, KeepsNegativeLengthsNegative) {
  auto bytes = bytes_of<header_size>({{22, 0xFF},
                                      {23, 0xFF},
                                      {24, 0xFF},
                                      {25, 0xFF},
                                      {36, 0xF0},
                                      {37, 0xFF},
                                      {38, 0xFF},
                                      {39, 0x80}});
  const PieceHeader h = parse_header(bytes);
  EXPECT_EQ(h.data_length, -1);
  // The bytes F0 FF FF 80 read as 0x80FFFFF0, whose top bit makes the signed field negative.
  EXPECT_EQ(h.data_start, static_cast<std::int32_t>(0x80FFFFF0u));
  EXPECT_LT(h.data_start, 0);
}

TEST(ParseTrailer, ReadsMarkChecksumAndEndRecordInOrder) {
  // The top byte of the crc is 0x80, which shows that the stored value stays unsigned and keeps
  // its upper half.
  auto bytes = bytes_of<trailer_size>(
      {{0, 1}, {1, 2}, {2, 3}, {3, 0x3D}, {4, 0xBB}, {5, 0x00}, {6, 0x80}, {7, 1}, {8, 5}, {9, 6}});
  const PieceTrailer t = parse_trailer(bytes);
  EXPECT_EQ(t.length_mark, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(t.crc, 0x8000BB3Du);
  EXPECT_EQ(t.end_record, (std::array<std::uint8_t, 3>{1, 5, 6}));
}

TEST(HeaderReadable, AcceptsCompatLevelUpToTen) {
  // Levels 10 and 11 sit on either side of the limit. Level 255 would pass as -1 if the field were
  // signed.
  for (const auto& [level, readable] :
       {std::pair{0, true}, {10, true}, {11, false}, {255, false}}) {
    PieceHeader h;
    h.compat_level = static_cast<std::uint8_t>(level);
    EXPECT_EQ(header_readable(h), readable) << level;
  }
}

// What every piece of one set repeats; the piece's own fields may differ.
TEST(SameOriginal, ComparesTheNameToItsNulAndTheMetadata) {
  PieceHeader first;
  // Five letters, seven written NULs and the literal's own terminator make exactly the 13 bytes
  // copied.
  std::copy_n("R.DOC\0\0\0\0\0\0\0", file_name_size, first.file_name.begin());
  first.attributes = 0x20;
  first.file_time = 0x6000;
  first.file_date = 0x1CC1;
  // Each case changes a copy of `first` and says whether it still counts as the same original. The
  // lambdas capture nothing, so they convert to plain function pointers. Writing a NUL at index 4
  // shortens the name to "R.DO"; writing 'X' at index 5 overwrites its first NUL and moves the end
  // to index 6.
  const struct {
    const char* what;
    void (*change)(PieceHeader&);
    bool same;
  } cases[] = {
      {"its own fields", [](auto& h) { h.piece_number = 3, h.version = 11, h.data_length = 9; },
       true},
      {"bytes after the NUL", [](auto& h) { h.file_name[12] = 'x'; }, true},
      {"a shorter name", [](auto& h) { h.file_name[4] = '\0'; }, false},
      {"a longer name", [](auto& h) { h.file_name[5] = 'X'; }, false},
      {"another letter", [](auto& h) { h.file_name[0] = 'r'; }, false},
      {"attributes", [](auto& h) { h.attributes = 0x21; }, false},
      {"time", [](auto& h) { h.file_time = 0x6001; }, false},
      {"date", [](auto& h) { h.file_date = 0x1CC2; }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from carrying over into the next.
    PieceHeader other = first;
    c.change(other);
    EXPECT_EQ(same_original(first, other), c.same) << c.what;
    // Swapping the arguments checks that the answer does not depend on which piece comes first.
    EXPECT_EQ(same_original(other, first), c.same) << c.what;
  }
  // A name without a NUL is all 13 bytes.
  PieceHeader full = first, also_full = first;
  full.file_name.fill('A');
  also_full.file_name.fill('A');
  EXPECT_TRUE(same_original(full, also_full));
  // Changes the very last byte, which counts only because no NUL comes before it.
  also_full.file_name[12] = 'B';
  EXPECT_FALSE(same_original(full, also_full));
}

TEST(VersionText, ShowsTenthsAsADecimal) {
  EXPECT_EQ(version_text(10), "1.0");
  EXPECT_EQ(version_text(12), "1.2");
  EXPECT_EQ(version_text(255), "25.5");
  // A version below ten still gets its leading zero.
  EXPECT_EQ(version_text(0), "0.0");
}

TEST(IsLast, OnlyByteZeroEqualToOne) {
  // {0, 1, 1} shows that the later bytes cannot mark a last piece, and {3, 0, 0} that an odd first
  // byte is not enough.
  const struct {
    std::array<std::uint8_t, 3> end_record;
    bool last;
  } cases[] = {{{1, 0, 0}, true},  {{1, 9, 9}, true},  {{0, 1, 1}, false},
               {{2, 0, 0}, false}, {{3, 0, 0}, false}, {{255, 0, 0}, false}};
  for (const auto& c : cases) {
    PieceTrailer t;
    t.end_record = c.end_record;
    // Converting to int prints a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(is_last(t), c.last) << int{c.end_record[0]};
  }
}

TEST(LengthMark, RefusesOnlyZeroThenTwoOddBytes) {
  // {0, 3, 0xFF} shows that any odd value refuses, not just 1. {0, 1, 0}, {0, 0, 1} and {1, 1, 1}
  // each break a single condition, and {0, 2, 2} has nonzero bytes whose bit 0 is clear.
  const struct {
    std::array<std::uint8_t, 3> mark;
    bool refused;
  } cases[] = {{{0, 1, 1}, true},  {{0, 3, 0xFF}, true}, {{0, 1, 0}, false}, {{0, 0, 1}, false},
               {{1, 1, 1}, false}, {{0, 2, 2}, false},   {{0, 0, 0}, false}};
  for (const auto& c : cases) {
    PieceTrailer t;
    t.length_mark = c.mark;
    EXPECT_EQ(length_mark_refuses(t), c.refused)
        << int{c.mark[0]} << ' ' << int{c.mark[1]} << ' ' << int{c.mark[2]};
  }
}

// A hand-written image: every field at its offset, bytes 26 to 35 zero.
TEST(EncodeHeader, WritesEveryFieldAtItsOffsetAndParsesBack) {
  PieceHeader h;
  h.version = 10;
  h.compat_level = 10;
  h.piece_number = 255;
  // Seven letters are given and the other six elements become zero, so the name is terminated and
  // offsets 10 to 15 are absent from the expected image.
  h.file_name = {'R', 'E', 'P', '.', 'T', 'X', 'T'};
  h.attributes = 0x0121;
  h.file_time = 0x1234;
  h.file_date = 0x5678;
  // A negative length checks the sign in both directions: it is written as FE FF FF FF and must
  // parse back as -2.
  h.data_length = -2;
  h.data_start = 1;
  // Written out by hand rather than through the encoder, so an offset mistake shared by encoder
  // and parser would still be seen. Offsets not listed must be zero, among them the upper three
  // bytes of data_start.
  const auto expected = bytes_of<header_size>(
      {{0, 10},    {1, 10},    {2, 255},   {3, 'R'},   {4, 'E'},   {5, 'P'},   {6, '.'},
       {7, 'T'},   {8, 'X'},   {9, 'T'},   {16, 0x21}, {17, 0x01}, {18, 0x34}, {19, 0x12},
       {20, 0x78}, {21, 0x56}, {22, 0xFE}, {23, 0xFF}, {24, 0xFF}, {25, 0xFF}, {36, 1}});
  const auto bytes = encode_header(h);
  EXPECT_EQ(bytes, expected);
  // The round trip checks that the parser accepts the encoder's own output and restores the signed
  // fields.
  const PieceHeader back = parse_header(bytes);
  EXPECT_EQ(back.file_name, h.file_name);
  EXPECT_EQ(back.data_length, -2);
  EXPECT_EQ(back.data_start, 1);
  EXPECT_EQ(back.attributes, h.attributes);
}

TEST(EncodeTrailer, WritesMarkChecksumAndEndRecordInOrder) {
  PieceTrailer t;
  t.length_mark = {1, 2, 3};
  t.crc = 0x0000BB3D;
  t.end_record = {1, 0, 0};
  // Offsets 5 and 6, the upper half of the crc, and 8 and 9, the rest of the end record, are left
  // out because they must be zero.
  const auto expected =
      bytes_of<trailer_size>({{0, 1}, {1, 2}, {2, 3}, {3, 0x3D}, {4, 0xBB}, {7, 1}});
  EXPECT_EQ(encode_trailer(t), expected);
  const PieceTrailer back = parse_trailer(encode_trailer(t));
  EXPECT_EQ(back.crc, t.crc);
  // The first byte of the end record must come back from offset 7 for the piece to count as last.
  EXPECT_TRUE(is_last(back));
}

}  // namespace
}  // namespace meldry
