// Decoding MS-DOS packed dates and times into calendar fields.
#pragma once

#include <cstdint>
#include <optional>

namespace meldry {

struct CivilTime {
  int year = 0;    // e.g. 1994
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 58, even
};

// The date (bits 15-9 years since 1980, 8-5 month, 4-0 day) and time (bits
// 15-11 hours, 10-5 minutes, 4-0 seconds divided by two) as calendar fields.
// nullopt when they name no real date or time, such as month 13, 30 February
// or 24:00.
std::optional<CivilTime> decode_dos_date_time(std::uint16_t file_date, std::uint16_t file_time);

// Packed MS-DOS date and time, and whether the time had to be moved into the
// years they can hold.
struct DosStamp {
  std::uint16_t file_date = 0;
  std::uint16_t file_time = 0;
  enum class Clamp { none, to_earliest, to_latest } clamp = Clamp::none;
};

// Packs a real calendar time, odd seconds rounded down. A time before 1980
// becomes 1980-01-01 00:00:00, one after 2107 becomes 2107-12-31 23:59:58;
// `clamp` says which happened.
DosStamp encode_dos_date_time(const CivilTime& time);

}  // namespace meldry
