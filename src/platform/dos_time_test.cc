// MS-DOS packed dates and times: the real ones decode, the others are refused.
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include "support/piece_writer.h"

namespace meldry {
namespace {

using testing::pack_date;
using testing::pack_time;

// Checks the packed date and time conversions in both directions against words built by the test
// support's packers. Decoding is tried field by field, then over a table of real and impossible
// values. Encoding is tried around both ends of the year range, where the reported clamp is
// compared too.
TEST(DosTime, DecodesEveryField) {
  const auto t = decode_dos_date_time(pack_date(1994, 3, 15), pack_time(14, 30, 58));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 1994);
  EXPECT_EQ(t->month, 3);
  EXPECT_EQ(t->day, 15);
  EXPECT_EQ(t->hour, 14);
  EXPECT_EQ(t->minute, 30);
  EXPECT_EQ(t->second, 58);
}

// The leap rows cover each part of the rule: 1996 divides by 4, 2000 by 400, and 2100 by 100 but
// not by 400, so its 29 February is refused. In the raw shifts, 14 is the year field: 1980 + 14 =
// 1994.
TEST(DosTime, RealDatesOnly) {
  const struct {
    std::uint16_t date, time;
    bool real;
  } cases[] = {
      {pack_date(1980, 1, 1), pack_time(0, 0, 0), true},
      {pack_date(2107, 12, 31), pack_time(23, 59, 58), true},
      {pack_date(1996, 2, 29), 0, true},
      {pack_date(2000, 2, 29), 0, true},
      {pack_date(1995, 2, 29), 0, false},
      {pack_date(2100, 2, 29), 0, false},
      {pack_date(1994, 4, 31), 0, false},
      {pack_date(1994, 1, 0), 0, false},
      {static_cast<std::uint16_t>((14 << 9) | (0 << 5) | 1), 0, false},   // month 0
      {static_cast<std::uint16_t>((14 << 9) | (13 << 5) | 1), 0, false},  // month 13
      {pack_date(1994, 1, 1), static_cast<std::uint16_t>(24 << 11), false},
      {pack_date(1994, 1, 1), static_cast<std::uint16_t>(60 << 5), false},
      {pack_date(1994, 1, 1), 30, false},  // 60 seconds
      {0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_dos_date_time(c.date, c.time).has_value(), c.real)
        << std::hex << c.date << ' ' << c.time;
}

// The tests' own packing is the oracle; the edges of 1980 and 2107 clamp.
TEST(DosTime, EncodesAndClampsToTheYearsItHolds) {
  using Clamp = DosStamp::Clamp;
  // Dropping an odd second is not a clamp: 59 / 2 = 29 packs as 58 seconds, and the last second of
  // 2107 still reports none. One second later the year is 2108 and the whole time is replaced.
  const struct {
    CivilTime time;
    std::uint16_t date, packed_time;
    Clamp clamp;
  } cases[] = {
      {{1994, 3, 15, 14, 30, 59}, pack_date(1994, 3, 15), pack_time(14, 30, 58), Clamp::none},
      {{1980, 1, 1, 0, 0, 0}, pack_date(1980, 1, 1), pack_time(0, 0, 0), Clamp::none},
      {{1979, 12, 31, 23, 59, 59}, pack_date(1980, 1, 1), pack_time(0, 0, 0), Clamp::to_earliest},
      {{1970, 1, 1, 0, 0, 0}, pack_date(1980, 1, 1), pack_time(0, 0, 0), Clamp::to_earliest},
      {{2107, 12, 31, 23, 59, 59}, pack_date(2107, 12, 31), pack_time(23, 59, 58), Clamp::none},
      {{2108, 1, 1, 0, 0, 0}, pack_date(2107, 12, 31), pack_time(23, 59, 58), Clamp::to_latest},
  };
  for (const auto& c : cases) {
    const DosStamp stamp = encode_dos_date_time(c.time);
    EXPECT_EQ(stamp.file_date, c.date) << c.time.year;
    EXPECT_EQ(stamp.file_time, c.packed_time) << c.time.year;
    EXPECT_EQ(stamp.clamp, c.clamp) << c.time.year;
  }
}

}  // namespace
}  // namespace meldry
