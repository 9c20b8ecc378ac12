// What the pass tells a watcher about each piece as it goes, so a host that
// draws the set piece by piece takes every state from the pass itself.
#pragma once

#include <string_view>

#include "pieces/layout.h"

namespace meldry {

enum class PieceState {
  opened,            // opened and its header read and accepted
  missing,           // could not be opened
  wrong_number,      // its header carries another piece number
  other_version,     // its version differs from piece 0's
  other_set,         // its name, attributes, time or date differ from piece 0's
  incompatible,      // piece 0 was written by a version this program cannot read
  unsafe_name,       // piece 0 stores a name that is not safe to create
  incorrect_length,  // shorter than it says, or a length that cannot be
  read_failed,       // the host reported a failed read
  checksum_failed,   // read to its end; its data fail the checksum
  checked,           // read to its end; its data pass the checksum
  rebuilt,           // missing or damaged as it lies, read in its place to its end as
                     // rebuilt from the recovery data; its data pass the checksum
};

// The state's name as the enumerator spells it ("checksum_failed"), as the
// page is told it.
std::string_view piece_state_name(PieceState state);

struct PieceEvent {
  int number = 0;
  PieceState state = PieceState::opened;
  const PieceHeader* header = nullptr;  // the piece's header when it was read, else nullptr
  bool last = false;                    // checked or checksum_failed, and marked the last piece
};

// Told each state in the order the pass reaches it; a piece asked for again
// after a disk prompt is told again. Must not call back into the pass.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void piece(const PieceEvent& event) = 0;
};

}  // namespace meldry
