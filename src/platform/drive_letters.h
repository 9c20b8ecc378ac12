// The drive rule of a host with drive letters: which drive a piece name names
// and what the removable-media query's result word means for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace meldry {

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
