// The recreated file on a POSIX host: written aside in the output directory,
// held open by descriptor, and renamed into place once finished.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace meldry {

// Host::create_output for POSIX systems; see its contract in platform.h.
std::unique_ptr<OutputFile> create_posix_output(const std::string& directory,
                                                const std::string& name);

}  // namespace meldry
