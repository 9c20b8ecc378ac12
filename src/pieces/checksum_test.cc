// The checksum against published values and its behaviour across calls.
#include "pieces/checksum.h"

#include <gtest/gtest.h>

#include <string_view>

#include "pieces/layout.h"
#include "support/piece_writer.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::to_bytes;

std::int32_t crc_of(std::string_view text, std::int32_t start = 0) {
  const Bytes bytes = to_bytes(text);
  return crc_update_serial(start, bytes.data(), bytes.size());
}

TEST(Checksum, MatchesPublishedValues) {
  EXPECT_EQ(crc_of("123456789"), 0xBB3D);
  EXPECT_EQ(crc_of("A"), 0x30C0);
  EXPECT_EQ(crc_of(""), 0);
}

TEST(Checksum, ShiftsANegativeRegisterArithmetically) {
  EXPECT_EQ(crc_of(std::string_view("\x00\xff", 2), -2), -24641);
  EXPECT_EQ(crc_of("abc", -65536), -55161);
}

TEST(Checksum, CheckValueIsStoredAsFourLittleEndianBytes) {
  std::array<std::byte, trailer_size> bytes{};
  bytes[3] = std::byte{0x3D};
  bytes[4] = std::byte{0xBB};
  EXPECT_TRUE(crc_matches(parse_trailer(bytes), crc_of("123456789")));
  bytes[5] = std::byte{0x01};  // a stored value with a high half is never the CRC-16
  EXPECT_FALSE(crc_matches(parse_trailer(bytes), crc_of("123456789")));
}

TEST(Checksum, RegisterCarriedAcrossCallsEqualsOneCall) {
  const Bytes data = testing::pattern_bytes(70000);
  const std::int32_t whole = crc_update_serial(0, data.data(), data.size());
  // The writer's table-driven CRC is written apart from the program's.
  EXPECT_EQ(whole, testing::crc16_arc(data));
  for (std::size_t split :
       {std::size_t{0}, std::size_t{1}, std::size_t{32768}, std::size_t{69999}}) {
    const std::int32_t first = crc_update_serial(0, data.data(), split);
    EXPECT_EQ(crc_update_serial(first, data.data() + split, data.size() - split), whole) << split;
  }
  EXPECT_EQ(crc_update(0, data.data(), data.size()), whole);
}

}  // namespace
}  // namespace meldry
