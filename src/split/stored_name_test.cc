// File names as MS-DOS names: capitals, 8.3, code page 437, and the refusals.
#include "split/stored_name.h"

#include <gtest/gtest.h>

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
      // No capital Á in the page: the small letter stays.
      {"\xc3\xa1", NameFault::none, "\xa0", "\xc3\xa1"},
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

TEST(StoredName, NamesTheCharacterAtFault) {
  EXPECT_EQ(dos_stored_name("a;b", code_page_437).culprit, ";");
  EXPECT_EQ(dos_stored_name("x\xe2\x82\xac", code_page_437).culprit, "\xe2\x82\xac");  // €
}

}  // namespace
}  // namespace meldry
