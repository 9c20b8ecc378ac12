// The DOS code page that stored file names are kept in, read both ways: a
// byte as the character it stands for, a character as its byte, and the
// UTF-8 the host spells names in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meldry {

// What a byte the page has no character for reads as.
inline constexpr char32_t replacement_character = 0xFFFD;

// Code page 437, that of the IBM PC and the default of DOS and of Linux's
// FAT driver: the code points of the bytes 0x80 to 0xFF.
inline constexpr char32_t code_page_437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// A code page (HostConventions::code_page) gives the code points of the
// bytes 0x80 to 0xFF, 0 for a byte that is no character on its own; the
// bytes below 0x80 are ASCII.

// The character `byte` stands for in `code_page`; replacement_character when
// the page has none for it (0, a surrogate or no code point at all).
char32_t character_of(unsigned char byte, std::span<const char32_t> code_page);

// The byte that stands for `code` in `code_page`, the first where two do;
// nullopt when none does.
std::optional<char> byte_of(char32_t code, std::span<const char32_t> code_page);

// Appends the UTF-8 bytes of `code`, a code point that is no surrogate.
void append_utf8(std::string& out, char32_t code);

// `bytes` read in `code_page`, in UTF-8. Never fails: a byte the page has no
// character for reads as replacement_character.
std::string decode_code_page(std::string_view bytes, std::span<const char32_t> code_page);

}  // namespace meldry
