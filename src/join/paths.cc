// Preparing the paths of a run.
#include "join/paths.h"

#include "pieces/naming.h"
#include "platform/conventions.h"

namespace meldry {

void prepare_paths(RunState& state, const std::string& piece_name,
                   const std::string& output_directory, const HostConventions& conventions) {
  state.piece_name = piece_name;
  state.piece_base = piece_base(piece_name);
  state.output_directory = as_directory(output_directory, conventions);
  // Starts as the directory alone, taken after as_directory has added any separator, so a file
  // name can be appended to it directly.
  state.output_path = state.output_directory;
}

}  // namespace meldry
