// Piece naming, and the recovery files named after the pieces.
#include "pieces/naming.h"

#include "platform/ascii.h"

namespace meldry {

std::string piece_base(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name) + '.';
  return std::string(name.substr(0, dot + 1));
}

std::string piece_path(std::string_view base, int n) {
  return std::string(base) + std::to_string(n);
}

int piece_number(std::string_view name, std::string_view base) {
  if (name.size() <= base.size()) return -1;
  int n = 0;
  for (const char c : name.substr(base.size())) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n >= max_pieces) return -1;
  }
  // The name itself decides: no leading zeros, the base in any case.
  return same_ascii_letters(name, piece_path(base, n)) ? n : -1;
}

bool is_recovery_file(std::string_view name, std::string_view base) {
  if (name.size() < base.size() || !same_ascii_letters(name.substr(0, base.size()), base))
    return false;
  const std::string_view rest = name.substr(base.size());
  if (same_ascii_letters(rest, "par2")) return true;
  return rest.size() > 8 && same_ascii_letters(rest.substr(0, 3), "vol") &&
         same_ascii_letters(rest.substr(rest.size() - 5), ".par2");
}

}  // namespace meldry
