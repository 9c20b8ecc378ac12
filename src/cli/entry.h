// The program's flow from the command line to the exit status.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace meldry {

// Runs the program on the arguments after its own name and returns the exit
// status: 0 for a restore or test that succeeded and for the help; 1 for a
// restore or test that failed, an invalid option, a wrong number of names, no
// memory for the copy buffer, an invalid input drive and a fatal transfer error.
int run_program(Host& host, std::span<const std::string> args);

}  // namespace meldry
