// MS-DOS packed dates and times: the real ones decode, the others are refused.
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include "support/piece_writer.h"

namespace meldry {
namespace {

using testing::pack_date;
using testing::pack_time;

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

}  // namespace
}  // namespace meldry
