// The drive rule shared by every host with drive letters.
#include "platform/drive_letters.h"

#include "platform/ascii.h"

namespace meldry {
namespace {

// Works out which drive a piece name means and what kind of medium it holds. A letter before ':'
// becomes 1 to 26, and without a ':' there the host's current drive stands in. Only a number in
// that range reaches the media query.
bool names_a_drive(std::string_view piece_name) {
  return piece_name.size() >= 2 && piece_name[1] == ':';
}

}  // namespace

int drive_of(std::string_view piece_name, int current_drive) {
  if (!names_a_drive(piece_name)) return current_drive;
  return static_cast<unsigned char>(ascii_lower(piece_name[0])) - 96;
}

DriveClass drive_class_of(std::uint16_t result_word) {
  switch (result_word) {
    case media_removable:
      return DriveClass::removable;
    case media_invalid_drive:
      return DriveClass::no_such_drive;
    default:
      return DriveClass::fixed;
  }
}

DriveClass classify_by_drive_letter(std::string_view piece_name, DriveLetters& drives) {
  const int drive = drive_of(piece_name, drives.current_drive());
  // Zero has two sources: a host with no current drive, which counts as fixed, and a name such as
  // "`:X" (96 - 96 = 0), which must go on to no_such_drive.
  if (drive == 0 && !names_a_drive(piece_name)) return DriveClass::fixed;
  if (drive < 1 || drive > 26) return DriveClass::no_such_drive;
  return drive_class_of(drives.removable_media_query(drive));
}

}  // namespace meldry
