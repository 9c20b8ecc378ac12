// Piece naming.
#include "pieces/naming.h"

namespace meldry {

std::string piece_base(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + '.';
  return std::string(name.substr(0, dot + 1));
}

std::string piece_path(std::string_view base, int n) {
  return std::string(base) + std::to_string(n);
}

}  // namespace meldry
