// quarn's flow from the command line to the exit status.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace meldry {

// Runs quarn on the arguments after its own name and returns the exit status:
// 0 for the help, the version (printed alone, without the banner) and for a file whose every piece
// is written; 1 for a wrong command line and for every split that did not finish (split_file).
int run_quarn(Host& host, std::span<const std::string> args);

}  // namespace meldry
