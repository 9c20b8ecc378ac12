// Stored file names as a DOS machine wrote them (code page 437) and the name
// each host saves, shared by the unit tests, the end-to-end tests of every
// host and the page's sets.
#pragma once

namespace meldry::testing {

struct StoredName {
  const char* stored;  // the field's bytes up to its NUL
  const char* posix;   // the name saved on POSIX (UTF-8); nullptr: refused
  const char*
      windows;  // the name saved on Windows in code page 437 and by the page; nullptr: refused
};

inline constexpr StoredName stored_names[] = {
    {"M\x9aLLER.TXT", "MÜLLER.TXT", "MÜLLER.TXT"},
    {"CAF\x82.DOC", "CAFé.DOC", "CAFé.DOC"},
    {"\x8e\x99\x9a.\x84", "ÄÖÜ.ä", "ÄÖÜ.ä"},
    // Bytes that would be UTF-8 are read in the code page all the same.
    {"\xc3\xa4.TXT", "├ñ.TXT", "├ñ.TXT"},
    {"\xc9\xcd\xbb\xba\xc8\xbc.\xb0\xb2", "╔═╗║╚╝.░▓", "╔═╗║╚╝.░▓"},
    {"DATA\xff.TXT", "DATA\u00a0.TXT", "DATA\u00a0.TXT"},
    // A device name on Windows once decoded; COM\xb9 is not one (COM╣).
    {"COM\xfd.TXT", "COM².TXT", nullptr},
    {"com\xfc", "comⁿ", "comⁿ"},
    {"COM\xb9", "COM╣", "COM╣"},
    {"A?B.TXT", "A?B.TXT", nullptr},
    {"A<B", "A<B", nullptr},
    {"A|B>C", "A|B>C", nullptr},
    {"\"Q\".*", "\"Q\".*", nullptr},
    {"REPORT.TXT.", "REPORT.TXT.", nullptr},
    {"REPORT.TXT ", "REPORT.TXT ", nullptr},
    {"A\x1b"
     "B",
     nullptr, nullptr},
};

}  // namespace meldry::testing
