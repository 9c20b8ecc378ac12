// The original file name check.
#include "join/original_name.h"

#include <algorithm>
#include <string_view>

namespace meldry {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_device_name(std::string_view name, const HostConventions& conventions) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return std::any_of(conventions.device_names.begin(), conventions.device_names.end(),
                     [stem](std::string_view device) {
                       return std::equal(stem.begin(), stem.end(), device.begin(), device.end(),
                                         [](char a, char b) { return upper(a) == b; });
                     });
}

}  // namespace

std::optional<std::string> original_file_name(const PieceHeader& header,
                                              const HostConventions& conventions) {
  const auto& field = header.file_name;
  const auto nul = std::find(field.begin(), field.end(), '\0');
  if (nul == field.end()) return std::nullopt;
  const std::string name(field.begin(), nul);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const bool unsafe = std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::string_view("/\\:").find(c) != std::string_view::npos;
  });
  if (unsafe || is_device_name(name, conventions)) return std::nullopt;
  return name;
}

}  // namespace meldry
