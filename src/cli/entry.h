// The program's flow from the command line to the exit status.
#pragma once

#include <span>
#include <string>

#include "join/pass_observer.h"
#include "platform/platform.h"

namespace meldry {

// Runs the program on the arguments after its own name and returns the exit
// status: 0 for a restore or test that succeeded and for the help; 1 for a
// restore or test that failed, an invalid option, a wrong number of names, no
// memory for the copy buffer, an invalid input drive and a fatal transfer error.
// `observer`, when given, is told each piece's state by the pass.
int run_program(Host& host, std::span<const std::string> args, PassObserver* observer = nullptr);

}  // namespace meldry
