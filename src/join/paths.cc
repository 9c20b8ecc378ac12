// Preparing the paths of a run.
#include "join/paths.h"

#include "pieces/naming.h"

namespace meldry {

void prepare_paths(RunState& state, const std::string& piece_name,
                   const std::string& output_directory, const HostConventions& conventions) {
  state.piece_name = piece_name;
  state.piece_base = piece_base(piece_name);
  state.output_directory = output_directory;
  if (!output_directory.empty() &&
      conventions.dir_endings.find(output_directory.back()) == std::string_view::npos)
    state.output_directory += conventions.separator;
  state.output_path = state.output_directory;
}

}  // namespace meldry
