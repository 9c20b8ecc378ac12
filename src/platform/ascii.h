// ASCII case, the one case rule that names, options, drive letters and
// format names share: only the letters A to Z and a to z have a case here.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace meldry {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with every ASCII letter in capitals; every other byte as it was.
inline std::string ascii_upper(std::string text) {
  for (char& c : text) c = ascii_upper(c);
  return text;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool same_ascii_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

}  // namespace meldry
