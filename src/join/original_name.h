// Deciding whether the original file name stored in a header is safe to create.
#pragma once

#include <optional>
#include <string>

#include "pieces/layout.h"

namespace meldry {

// The header's file name when it is a plain name that stays inside the output
// directory. nullopt when the field holds no NUL, or the name is empty, "." or
// "..", or contains '/', '\', ':' or a control character.
std::optional<std::string> original_file_name(const PieceHeader& header);

}  // namespace meldry
