// Reporting fatal transfer errors.
#include "join/fatal.h"

#include "text/messages.h"

namespace meldry {

// Prints the message that fits the code, then a closing line common to all three, and returns one
// fixed status, so a caller can report and stop in a single return.
PassStatus fatal_transfer_error(Host& host, FatalError code) {
  switch (code) {
    case FatalError::read_failed:
      host.print(text::read_failed);
      break;
    case FatalError::write_failed:
      host.print(text::write_failed);
      break;
    case FatalError::incorrect_length:
      host.print(text::incorrect_length);
      break;
  }
  host.print(text::program_aborting);
  return PassStatus::ended;
}

}  // namespace meldry
