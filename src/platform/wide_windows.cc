// UTF-8, UTF-16 and the OEM code page through the Windows code page functions.
#include "platform/wide_windows.h"

#include <windows.h>

namespace meldry {

std::optional<std::wstring> to_wide(std::string_view text) {
  // MultiByteToWideChar fails on a length of 0, which the check below would take for malformed
  // UTF-8, so an empty string is answered first.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // Without a buffer the call only measures, returning 0 when MB_ERR_INVALID_CHARS meets a
  // malformed sequence. The size is passed explicitly, so no terminating null is counted or
  // written.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::array<char32_t, 128> oem_code_page() {
  std::array<char32_t, 128> page{};
  for (std::size_t at = 0; at < page.size(); ++at) {
    const char byte = static_cast<char>(0x80 + at);
    wchar_t wide[2];
    // A byte that starts a two-byte character fails when converted alone, and its entry keeps the
    // 0 the array began with.
    if (MultiByteToWideChar(CP_OEMCP, MB_ERR_INVALID_CHARS, &byte, 1, wide, 2) == 1)
      page[at] = wide[0];
  }
  return page;
}

}  // namespace meldry
