// The drive services a host with drive letters offers, and the rule over
// them: which drive a path names and what the removable-media query's
// result word means for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace meldry {

// The MS-DOS drive services of a host with drive letters. Such a host
// classifies the medium with classify_by_drive_letter below and supplies
// only these two answers.
class DriveLetters {
 public:
  virtual ~DriveLetters() = default;
  // The current drive: 1 for A, 2 for B, and so on; 0 when the current
  // directory lies on no drive, such as a network path.
  virtual int current_drive() = 0;
  // The removable-media query for `drive` (1 to 26), as one result word: 0
  // removable, 1 fixed, or an MS-DOS error code (15: invalid drive).
  virtual std::uint16_t removable_media_query(int drive) = 0;
};

inline constexpr std::uint16_t media_removable = 0;
inline constexpr std::uint16_t media_fixed = 1;
inline constexpr std::uint16_t media_invalid_drive = 15;

// The drive that `piece_name` names: when its second character is ':', its
// first character lower-cased minus 96 ('A' and 'a' give 1); otherwise
// `current_drive`. A first character that is no letter gives a number outside
// 1 to 26, a drive that does not exist.
int drive_of(std::string_view piece_name, int current_drive);

// The meaning of a result word: 0 removable, 15 no_such_drive, and fixed for
// 1 and for every other word, which leaves the prompts off.
DriveClass drive_class_of(std::uint16_t result_word);

// Classifies the drive of `piece_name` with the host's services. A drive
// outside 1 to 26 is an invalid drive without asking the host. A name without
// a drive on a host whose current directory lies on no drive (current drive
// 0, a network path) is on fixed media.
DriveClass classify_by_drive_letter(std::string_view piece_name, DriveLetters& drives);

}  // namespace meldry
