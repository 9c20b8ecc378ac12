// Converting between the program's UTF-8 strings and the UTF-16 of the
// Windows API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meldry {

// `text` in UTF-16; nullopt when it is not valid UTF-8, so that a name the
// user cannot have meant never reaches the file system.
std::optional<std::wstring> to_wide(std::string_view text);

// `text` in UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

}  // namespace meldry
