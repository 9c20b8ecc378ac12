// The original file name check.
#include "join/original_name.h"

#include <algorithm>
#include <string_view>

namespace meldry {

std::optional<std::string> original_file_name(const PieceHeader& header) {
  const auto& field = header.file_name;
  const auto nul = std::find(field.begin(), field.end(), '\0');
  if (nul == field.end()) return std::nullopt;
  const std::string name(field.begin(), nul);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const bool unsafe = std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::string_view("/\\:").find(c) != std::string_view::npos;
  });
  if (unsafe) return std::nullopt;
  return name;
}

}  // namespace meldry
