// File names as MS-DOS names: capitals, 8.3, code page 437, and the refusals.
#include "split/stored_name.h"

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "platform/conventions.h"

namespace meldry {
namespace {

TEST(StoredName, CapitalsInTheCodePageOrARefusal) {
  const struct {
    std::string_view name;
    NameFault fault;
    std::string_view bytes;  // in code page 437
    std::string_view shown;
  } cases[] = {
      {"report.txt", NameFault::none, "REPORT.TXT", "REPORT.TXT"},
      {"Readme", NameFault::none, "README", "README"},
      {"12345678.123", NameFault::none, "12345678.123", "12345678.123"},
      {"report.", NameFault::none, "REPORT", "REPORT"},
      {"\xc3\xa9t\xc3\xa9.doc", NameFault::none, "\x90T\x90.DOC", "\xc3\x89T\xc3\x89.DOC"},
      {"ma\xc3\xb1"
       "ana",
       NameFault::none,
       "MA\xa5"
       "ANA",
       "MA\xc3\x91"
       "ANA"},
      // No capital Â or Á in the page: the plain capital, as MS-DOS makes it.
      {"ch\xc3\xa2teau.txt", NameFault::none, "CHATEAU.TXT", "CHATEAU.TXT"},
      {"\xc3\xa1\xc3\xbf", NameFault::none, "AY", "AY"},
      // σφ: Σ and Φ are in the page; α has no capital there and stays.
      {"\xcf\x83\xcf\x86\xce\xb1", NameFault::none, "\xe4\xe8\xe0", "\xce\xa3\xce\xa6\xce\xb1"},
      {"\xc3\xa6\xc3\x9f", NameFault::none, "\x92\xe1", "\xc3\x86\xc3\x9f"},  // æß: Æ, ß stays
      {"\xc3\xa3", NameFault::missing_character, "", ""},                     // ã is not in 437
      {"\xce\xb1\xce\xb2.x", NameFault::missing_character, "", ""},  // αβ: β is not in 437
      {"\xe6\x97\xa5.txt", NameFault::missing_character, "", ""},
      {"123456789.txt", NameFault::too_long, "", ""},
      {"report.text", NameFault::too_long, "", ""},
      {"a.b.c", NameFault::two_dots, "", ""},
      {"my file", NameFault::space, "", ""},
      {"a+b", NameFault::refused_character, "", ""},
      {"what?", NameFault::refused_character, "", ""},
      {"tab\t", NameFault::refused_character, "", ""},
      {"", NameFault::empty, "", ""},
      {".profile", NameFault::empty, "", ""},
      {"con.txt", NameFault::device, "", ""},
      {"Lpt1", NameFault::device, "", ""},
      {"console", NameFault::none, "CONSOLE", "CONSOLE"},
      {"\xff.txt", NameFault::not_utf8, "", ""},
      {"\xc0\xae", NameFault::not_utf8, "", ""},  // an overlong '.'
  };
  for (const auto& c : cases) {
    const StoredName stored = dos_stored_name(c.name, code_page_437);
    EXPECT_EQ(stored.fault, c.fault) << c.name;
    EXPECT_EQ(stored.bytes, c.bytes) << c.name;
    if (c.fault == NameFault::none) {
      EXPECT_EQ(stored.shown, c.shown) << c.name;
    }
  }
}

// What quarn stores, meldry reads back as the name quarn showed: every
// letter it upper-cases (ASCII, Latin-1, Greek) and every other character
// below U+0400 that a name may hold.
TEST(StoredName, ReadsBackInTheCodePageAsShown) {
  int stored_count = 0;
  for (char32_t code = 0x21; code < 0x400; ++code) {
    std::string name;
    append_utf8(name, code);
    const StoredName stored = dos_stored_name(name, code_page_437);
    if (stored.fault == NameFault::missing_character) {
      EXPECT_EQ(byte_of(code, code_page_437), std::nullopt)
          << std::hex << static_cast<unsigned>(code);
      continue;
    }
    if (stored.fault != NameFault::none) continue;
    ++stored_count;
    EXPECT_EQ(decode_code_page(stored.bytes, code_page_437), stored.shown)
        << std::hex << static_cast<unsigned>(code);
  }
  EXPECT_GT(stored_count, 100);  // the loop reached the letters, not only refusals
}

TEST(StoredName, NamesTheCharacterAtFault) {
  EXPECT_EQ(dos_stored_name("a;b", code_page_437).culprit, ";");
  EXPECT_EQ(dos_stored_name("x\xe2\x82\xac", code_page_437).culprit, "\xe2\x82\xac");  // €
}

// The name offered with -n is one that quarn takes.
TEST(StoredName, TheSuggestedNameIsOneThatIsTaken) {
  const struct {
    std::string_view name;
    std::string_view offered;
  } cases[] = {
      {"Report final.doc", "REPORTFI.DOC"},
      {"annual report.dat", "ANNUALRE.DAT"},
      {"a.b.c", "AB.C"},
      {"archive.tar.gz", "ARCHIVET.GZ"},
      {"\xce\xb1\xce\xb2.txt", "FILE.TXT"},
      {"con.txt", "FILE.TXT"},
      {"what?", "WHAT"},
      {"report.text", "REPORT.TEX"},
  };
  for (const auto& c : cases) {
    const std::string offered = suggested_dos_name(c.name, code_page_437);
    EXPECT_EQ(offered, c.offered) << c.name;
    EXPECT_EQ(dos_stored_name(offered, code_page_437).fault, NameFault::none) << c.name;
  }
}

}  // namespace
}  // namespace meldry
