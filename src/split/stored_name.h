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

// `name` (UTF-8, a file name without directory) as an MS-DOS name, in
// capitals as MS-DOS and FAT short names make them: a small letter (ASCII,
// Latin-1, Greek) takes its capital where `code_page` has it (ä gives Ä, σ
// gives Σ); an accented Latin-1 small letter the page has without its
// capital takes the plain letter MS-DOS upper-cases it to (â gives A); any
// other character stays as it is. Every character stored must be in
// `code_page` (HostConventions::code_page: the code points of bytes 0x80 to
// 0xFF). A dot at the end is dropped, as DOS drops it.
StoredName dos_stored_name(std::string_view name, std::span<const char32_t> code_page);

// A name to offer with -n when `name` cannot be stored: its part before the
// last dot and its part after it, each kept to the ASCII letters, digits and
// the punctuation MS-DOS takes, in capitals and cut to 8 and 3 characters;
// "FILE" where nothing is left before the dot or the result would be a device.
// "Report final.doc" gives "REPORTFI.DOC".
std::string suggested_dos_name(std::string_view name, std::span<const char32_t> code_page);

}  // namespace meldry
