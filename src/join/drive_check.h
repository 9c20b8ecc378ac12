// Deciding, before a restore, whether the pieces come from removable media.
#pragma once

#include "join/run_state.h"
#include "platform/platform.h"

namespace meldry {

// Classifies the medium that holds the piece name as typed and turns
// removable_input on for removable media. Returns false when the host says
// there is no such drive: the invalid-drive message and the long help have
// then been printed and the run must end with status 1.
bool check_input_drive(RunState& state, Host& host);

}  // namespace meldry
