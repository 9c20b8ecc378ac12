// The names of the piece states.
#include "join/pass_observer.h"

namespace meldry {

// Maps each piece state to a fixed string literal, so the returned view stays valid for the whole
// run. The switch has no default, which lets a compiler warn when a new enumerator lacks its case.
std::string_view piece_state_name(PieceState state) {
  switch (state) {
    case PieceState::opened:
      return "opened";
    case PieceState::missing:
      return "missing";
    case PieceState::wrong_number:
      return "wrong_number";
    case PieceState::other_version:
      return "other_version";
    case PieceState::other_set:
      return "other_set";
    case PieceState::incompatible:
      return "incompatible";
    case PieceState::unsafe_name:
      return "unsafe_name";
    case PieceState::incorrect_length:
      return "incorrect_length";
    case PieceState::read_failed:
      return "read_failed";
    case PieceState::checksum_failed:
      return "checksum_failed";
    case PieceState::checked:
      return "checked";
    case PieceState::rebuilt:
      return "rebuilt";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "opened";
}

}  // namespace meldry
