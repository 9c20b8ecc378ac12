// Preparing the piece base and the output directory from the two names.
#pragma once

#include <string>

#include "join/run_state.h"
#include "platform/platform.h"

namespace meldry {

// Sets the piece base from the piece name and the output directory from its
// name: a directory that does not already end in one of the host's directory
// endings gets the host's separator. An empty directory name stays empty: it
// names no directory, and a restore refuses it.
void prepare_paths(RunState& state, const std::string& piece_name,
                   const std::string& output_directory, const HostConventions& conventions);

}  // namespace meldry
