// Deciding, once a run, whether the pieces come from removable media.
#pragma once

#include "join/run_state.h"
#include "platform/platform.h"

namespace meldry {

// The medium that holds the piece name as typed: asked of the host the
// first time and kept in state.input_medium, so a run asks it once.
DriveClass input_medium(RunState& state, Host& host);

// Classifies the medium that holds the piece name (input_medium) and turns
// removable_input on for removable media. Returns false when the host says
// there is no such drive: the invalid-drive message and the long help have
// then been printed and the run must end with status 1.
bool check_input_drive(RunState& state, Host& host);

}  // namespace meldry
