// Reading the original file name stored in a header as the name it will be
// saved under, and deciding whether that name is safe to create.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pieces/layout.h"
#include "platform/platform.h"

namespace meldry {

// The header's file name as it will be saved: the field up to its NUL,
// decoded with the host's code page, when it is a plain name that stays
// inside the output directory and makes a file there. nullopt when the field
// holds no NUL, or the decoded name is empty, "." or "..", contains '/', '\',
// ':', a control character or a byte the code page does not know, or is one
// of the host's device names (with or without an extension, in any case); and,
// where names may reach Windows, when it contains < > " | ? * or ends in '.'
// or ' '.
std::optional<std::string> original_file_name(const PieceHeader& header,
                                              const HostConventions& conventions);

}  // namespace meldry
