// The input drive check.
#include "join/drive_check.h"

#include "text/help.h"
#include "text/messages.h"

namespace meldry {

// Asks the host about the piece name's medium once, keeps the answer in the run state, and turns
// it into the removable_input flag.
DriveClass input_medium(RunState& state, Host& host) {
  if (!state.input_medium) state.input_medium = host.classify_medium(state.piece_name);
  return *state.input_medium;
}

// With no such drive, removable_input keeps its earlier value.
bool check_input_drive(RunState& state, Host& host) {
  switch (input_medium(state, host)) {
    case DriveClass::removable:
      state.removable_input = true;
      return true;
    case DriveClass::fixed:
      state.removable_input = false;
      return true;
    case DriveClass::no_such_drive:
      break;
  }
  host.print(text::invalid_drive);
  print_long_help(host);
  return false;
}

}  // namespace meldry
