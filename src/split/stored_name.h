// Turning a file's name into the MS-DOS name a piece header stores: 8.3, in
// capitals, encoded in the DOS code page (the reverse of the joiner's
// decoding).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace meldry {

enum class NameFault {
  none,
  empty,              // no name before the dot
  too_long,           // more than 8 characters before the dot or 3 after it
  two_dots,           // more than one dot
  space,              // a space anywhere
  refused_character,  // a control character or one of " * + , / : ; < = > ? [ \ ] |
  missing_character,  // a character the code page has no byte for
  device,             // CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without extension
  not_utf8,           // the name given is no valid UTF-8
};

struct StoredName {
  NameFault fault = NameFault::none;
  std::string bytes;    // the name in the code page, at most 12 bytes; empty on a fault
  std::string shown;    // the same name in capitals, UTF-8, as the host spells files
  std::string culprit;  // the character at fault, UTF-8, for the two character faults
};

// `name` (UTF-8, a file name without directory) as an MS-DOS name: ASCII
// letters and the Latin-1 small letters whose capitals the code page has are
// put in capitals; every other character must be in `code_page`
// (HostConventions::code_page: the code points of bytes 0x80 to 0xFF). A
// dot at the end is dropped, as DOS drops it.
StoredName dos_stored_name(std::string_view name, std::span<const char32_t> code_page);

}  // namespace meldry
