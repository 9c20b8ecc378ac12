// Deciding whether the original file name stored in a header is safe to create.
#pragma once

#include <optional>
#include <string>

#include "pieces/layout.h"
#include "platform/platform.h"

namespace meldry {

// The header's file name when it is a plain name that stays inside the output
// directory and makes a file there. nullopt when the field holds no NUL, or
// the name is empty, "." or "..", contains '/', '\', ':' or a control
// character, or is one of the host's device names (with or without an
// extension, in any case).
std::optional<std::string> original_file_name(const PieceHeader& header,
                                              const HostConventions& conventions);

}  // namespace meldry
