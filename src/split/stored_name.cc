// The MS-DOS name of a file to be split.
#include "split/stored_name.h"

#include <algorithm>
#include <optional>

#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/conventions.h"

namespace meldry {
namespace {

struct Character {
  char32_t code = 0;
  std::string_view utf8;  // the bytes it was read from
};

// Reads one UTF-8 character off the front of `text`; nullopt for a malformed
// or overlong sequence, a surrogate or a code point beyond U+10FFFF.
std::optional<Character> next_character(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || text.size() < length) return std::nullopt;
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto more = static_cast<unsigned char>(text[i]);
    if ((more & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (more & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
    return std::nullopt;
  const Character read{code, text.substr(0, length)};
  text.remove_prefix(length);
  return read;
}

// The capital of a small Latin-1 or Greek letter; `code` itself for
// anything else.
char32_t capital_of(char32_t code) {
  if (code < 0x80) return static_cast<unsigned char>(ascii_upper(static_cast<char>(code)));
  if (code >= 0xE0 && code <= 0xFE && code != 0xF7) return code - 0x20;
  if (code == 0xFF) return 0x178;                          // ÿ: Ÿ
  if (code == 0x3C2) return 0x3A3;                         // final ς: Σ
  if (code >= 0x3B1 && code <= 0x3C9) return code - 0x20;  // α to ω
  return code;
}

// The letter without its accent that MS-DOS upper-cases an accented small
// Latin-1 letter to when the code page has no capital for it (â gives A in
// code page 437); `code` itself for any other character.
char32_t plain_capital_of(char32_t code) {
  if (code < 0xE0 || code > 0xFF) return code;
  // From U+00E0 to U+00FF; '-' for æ, ð, ÷ and þ, which have no such letter.
  static constexpr std::string_view plain = "AAAAAA-CEEEEIIII-NOOOOO-OUUUUY-Y";
  const char letter = plain[code - 0xE0];
  return letter == '-' ? code : static_cast<char32_t>(letter);
}

// The capital that a short name holds for `code`, as MS-DOS and FAT short
// names make it: the character's own capital where the code page has one;
// else, for a character the page has, the plain letter MS-DOS upper-cases it
// to; else the character as it is.
char32_t dos_capital_of(char32_t code, std::span<const char32_t> code_page) {
  const char32_t capital = capital_of(code);
  if (capital == code || byte_of(capital, code_page)) return capital;
  return byte_of(code, code_page) ? plain_capital_of(code) : code;
}

bool dos_refuses(char32_t code) {
  return code < 0x20 || code == 0x7F ||
         std::u32string_view(U"\"*+,/:;<=>?[\\]|").find(code) != std::u32string_view::npos;
}

bool is_device(std::string_view base) {
  // The superscript ports are no DOS devices.
  return std::any_of(std::begin(windows_device_names), std::end(windows_device_names),
                     [base](std::string_view device) {
                       return device == base && device.find('\xc2') == std::string_view::npos;
                     });
}

StoredName refused(NameFault fault, std::string_view culprit = {}) {
  StoredName name;
  name.fault = fault;
  name.culprit = culprit;
  return name;
}

}  // namespace

StoredName dos_stored_name(std::string_view name, std::span<const char32_t> code_page) {
  StoredName stored;
  std::size_t base_length = 0;
  std::size_t extension_length = 0;
  bool dot = false;
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto c = next_character(rest);
    if (!c) return refused(NameFault::not_utf8);
    char32_t code = c->code;
    if (code == '.') {
      if (dot) return refused(NameFault::two_dots);
      dot = true;
      stored.bytes += '.';
      stored.shown += '.';
      continue;
    }
    if (code == ' ') return refused(NameFault::space);
    if (dos_refuses(code)) return refused(NameFault::refused_character, c->utf8);
    code = dos_capital_of(code, code_page);
    const auto byte = byte_of(code, code_page);
    if (!byte) return refused(NameFault::missing_character, c->utf8);
    stored.bytes += *byte;
    append_utf8(stored.shown, code);
    ++(dot ? extension_length : base_length);
  }
  if (base_length == 0) return refused(NameFault::empty);
  if (base_length > 8 || extension_length > 3) return refused(NameFault::too_long);
  if (dot && extension_length == 0) {  // "REPORT." is "REPORT" to DOS
    stored.bytes.pop_back();
    stored.shown.pop_back();
  }
  if (is_device(stored.shown.substr(0, stored.shown.find('.')))) return refused(NameFault::device);
  return stored;
}

std::string suggested_dos_name(std::string_view name, std::span<const char32_t> code_page) {
  const auto kept = [](std::string_view part, std::size_t most) {
    std::string out;
    for (const char c : part) {
      if (out.size() == most) break;
      const char upper = ascii_upper(c);
      if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') ||
          std::string_view("!#$%&'()-@^_`{}~").find(upper) != std::string_view::npos)
        out += upper;
    }
    return out;
  };
  const auto dot = name.rfind('.');
  const std::string stem = kept(name.substr(0, dot), 8);
  const std::string extension = dot == std::string_view::npos ? "" : kept(name.substr(dot + 1), 3);
  const std::string tail = extension.empty() ? "" : "." + extension;
  std::string offered = stem + tail;  // not const: returned, it is moved
  if (!stem.empty() && dos_stored_name(offered, code_page).fault == NameFault::none) return offered;
  return "FILE" + tail;
}

}  // namespace meldry
