// The input drive check.
#include "join/drive_check.h"

#include "text/help.h"
#include "text/messages.h"

namespace meldry {

bool check_input_drive(RunState& state, Host& host) {
  switch (host.classify_medium(state.piece_name)) {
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
