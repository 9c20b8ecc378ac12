// Converting between the program's UTF-8 strings and the UTF-16 of the
// Windows API, and reading the system's OEM code page.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace meldry {

// `text` in UTF-16; nullopt when it is not valid UTF-8, so that a name the
// user cannot have meant never reaches the file system.
std::optional<std::wstring> to_wide(std::string_view text);

// `text` in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// The characters of the bytes 0x80 to 0xFF in the system's OEM code page
// (CP_OEMCP), the page a DOS program on this machine writes names in, as a
// HostConventions::code_page; 0 for a byte that is no character on its own,
// such as the first byte of a two-byte character.
std::array<char32_t, 128> oem_code_page();

}  // namespace meldry
