// MS-DOS packed dates and times.
#include "platform/dos_time.h"

namespace meldry {
namespace {

// Converts between packed 16-bit date and time words and calendar fields. Decoding unpacks every
// field first, then refuses impossible ones with the leap-aware month length found here. Encoding
// checks only the year, so the other fields must already be in range or their bits spill into
// their neighbours.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<CivilTime> decode_dos_date_time(std::uint16_t file_date, std::uint16_t file_time) {
  CivilTime t;
  t.year = 1980 + (file_date >> 9);
  t.month = (file_date >> 5) & 0x0F;
  t.day = file_date & 0x1F;
  t.hour = file_time >> 11;
  t.minute = (file_time >> 5) & 0x3F;
  t.second = (file_time & 0x1F) * 2;
  // The order matters: days_in_month indexes a 12-entry table with month - 1, so a packed month of
  // 0 or 13 to 15 must be refused before the call.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month))
    return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 58) return std::nullopt;
  return t;
}

DosStamp encode_dos_date_time(const CivilTime& time) {
  DosStamp stamp;
  CivilTime t = time;
  if (t.year < 1980) {
    t = CivilTime{1980, 1, 1, 0, 0, 0};
    stamp.clamp = DosStamp::Clamp::to_earliest;
  } else if (t.year > 2107) {
    t = CivilTime{2107, 12, 31, 23, 59, 58};
    stamp.clamp = DosStamp::Clamp::to_latest;
  }
  stamp.file_date = static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  stamp.file_time = static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return stamp;
}

}  // namespace meldry
