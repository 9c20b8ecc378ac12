// The original file name: its decoding and its check.
#include "join/original_name.h"

#include <algorithm>

#include "platform/ascii.h"
#include "platform/code_page.h"

namespace meldry {
namespace {

// C0 and C1 controls and DEL move a terminal's cursor or change its state;
// the path characters leave the output directory.
bool unsafe_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == replacement_character || c == '/' ||
         c == '\\' || c == ':';
}

bool windows_cannot_store(char32_t c) {
  return std::u32string_view(U"<>\"|?*").find(c) != std::u32string_view::npos;
}

std::u32string decode_characters(std::string_view stored, std::span<const char32_t> code_page) {
  std::u32string characters;
  for (const char c : stored) characters += character_of(static_cast<unsigned char>(c), code_page);
  return characters;
}

bool is_device_name(std::string_view name, const HostConventions& conventions) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return std::any_of(conventions.device_names.begin(), conventions.device_names.end(),
                     [stem](std::string_view device) { return same_ascii_letters(stem, device); });
}

}  // namespace

std::optional<std::string> original_file_name(const PieceHeader& header,
                                              const HostConventions& conventions) {
  const auto& field = header.file_name;
  const auto nul = std::find(field.begin(), field.end(), '\0');
  if (nul == field.end()) return std::nullopt;
  const std::string_view stored(field.data(), static_cast<std::size_t>(nul - field.begin()));
  // Every check below is on the characters of the name as it will be saved.
  const std::u32string characters = decode_characters(stored, conventions.code_page);
  std::string name;
  for (const char32_t c : characters) append_utf8(name, c);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (std::any_of(characters.begin(), characters.end(), unsafe_character)) return std::nullopt;
  if (is_device_name(name, conventions)) return std::nullopt;
  if (conventions.windows_names &&
      (std::any_of(characters.begin(), characters.end(), windows_cannot_store) ||
       characters.back() == '.' || characters.back() == ' '))
    return std::nullopt;
  return name;
}

}  // namespace meldry
