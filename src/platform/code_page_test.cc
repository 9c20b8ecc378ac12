// The code page both ways: each byte as its character and back, and UTF-8.
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace meldry {
namespace {

TEST(CodePage, EveryByteOf437ReadsAsACharacterAndBack) {
  // Spot checks of the table against the characters the code page shows.
  EXPECT_EQ(decode_code_page("\x80\x9b\xa8\xb3\xdb\xe1\xe6\xf9\xfa\xfe", code_page_437),
            "Ç¢¿│█ßµ∙·■");
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const char32_t character = character_of(static_cast<unsigned char>(byte), code_page_437);
    EXPECT_NE(character, replacement_character) << byte;
    EXPECT_EQ(byte_of(character, code_page_437), static_cast<char>(byte)) << byte;
  }
}

TEST(CodePage, AByteWithoutACharacterReadsAsTheReplacement) {
  char32_t page[16] = {};  // a page that stops short of 0xFF
  page[0x00] = U'\u0410';  // А
  page[0x02] = 0xD800;     // a surrogate is no character
  page[0x03] = 0x110000;   // nor is a number beyond Unicode
  EXPECT_EQ(decode_code_page("\x80\x81\x82\x83\x90.TXT", page),
            "\xd0\x90\ufffd\ufffd\ufffd\ufffd.TXT");
  EXPECT_EQ(byte_of(U'\u0410', page), '\x80');
  EXPECT_EQ(byte_of(U'\u00c7', page), std::nullopt);  // Ç is 0x80 in 437 only
  EXPECT_EQ(byte_of(replacement_character, page), std::nullopt);
}

TEST(CodePage, Utf8OfEveryLength) {
  const struct {
    char32_t code;
    std::string_view utf8;
  } cases[] = {{U'A', "A"},
               {0x7F, "\x7f"},
               {0x80, "\xc2\x80"},
               {0x7FF, "\xdf\xbf"},
               {0x800, "\xe0\xa0\x80"},
               {0xFFFF, "\xef\xbf\xbf"},
               {0x10000, "\xf0\x90\x80\x80"},
               {0x10FFFF, "\xf4\x8f\xbf\xbf"}};
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code);
    EXPECT_EQ(out, "x" + std::string(c.utf8)) << std::hex << static_cast<unsigned>(c.code);
  }
}

}  // namespace
}  // namespace meldry
