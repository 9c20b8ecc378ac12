// The output directory on a POSIX host: files written aside unnamed or under
// a hidden name, held by descriptor, and named by one link or rename.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace meldry {

// Host::open_directory for POSIX systems; see its contract in platform.h.
std::unique_ptr<OutputDirectory> open_posix_directory(const std::string& directory);

}  // namespace meldry
