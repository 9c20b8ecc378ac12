// Reading and writing the DOS code page of stored names.
#include "platform/code_page.h"

#include <algorithm>

namespace meldry {

char32_t character_of(unsigned char byte, std::span<const char32_t> code_page) {
  if (byte < 0x80) return byte;
  // The table starts at byte 0x80, so byte 0x9B reads entry 27, which in code_page_437 is U+00A2.
  const std::size_t at = byte - 0x80u;
  // The size test comes first because a page may hold fewer than 128 entries, and the tests after
  // it index the page.
  if (at >= code_page.size() || code_page[at] == 0 || code_page[at] > 0x10FFFF ||
      (code_page[at] >= 0xD800 && code_page[at] < 0xE000))
    return replacement_character;
  return code_page[at];
}

std::optional<char> byte_of(char32_t code, std::span<const char32_t> code_page) {
  if (code < 0x80) return static_cast<char>(code);
  // ASCII has returned above, so a 0 entry, which marks a missing character, can never match here.
  const auto at = std::find(code_page.begin(), code_page.end(), code);
  if (at == code_page.end()) return std::nullopt;
  return static_cast<char>(0x80 + (at - code_page.begin()));
}

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Four, six and six bits: U+2592 becomes E2 96 92.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string decode_code_page(std::string_view bytes, std::span<const char32_t> code_page) {
  std::string out;
  // character_of replaces surrogates and out-of-range entries, which keeps append_utf8's
  // precondition for every byte.
  for (const char c : bytes)
    append_utf8(out, character_of(static_cast<unsigned char>(c), code_page));
  return out;
}

}  // namespace meldry
