// Transfer errors after which the run cannot go on.
#pragma once

#include "join/pass_status.h"
#include "platform/platform.h"

namespace meldry {

enum class FatalError {
  read_failed = 1,       // the host reported a failed read of a piece
  write_failed = 2,      // the output stored fewer bytes than given, or its close failed
  incorrect_length = 3,  // a piece is shorter than it says, or says an impossible length
};

// Prints the error's message and "Program aborting." and returns
// PassStatus::ended, which the caller hands straight back to the entry.
PassStatus fatal_transfer_error(Host& host, FatalError code);

}  // namespace meldry
