// Reading one key from a POSIX terminal or from whatever stands in for one.
#pragma once

#include "platform/platform.h"

namespace meldry {

// Reads one byte from `fd`, waiting for it also when `fd` is set
// non-blocking. On a terminal it is taken without echo and without waiting
// for a line end, and the terminal is left as it was, also when a signal that
// ends the program arrives during the wait (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP,
// SIGALRM, SIGUSR1, ...: every catchable one left at its default action),
// which then takes its usual course once the terminal is restored. A
// job-control stop (Ctrl-Z, SIGTTIN, SIGTTOU) left at its default action
// restores the terminal while the program is stopped; once continued in the
// foreground the wait goes on in single-key mode. Returns end_of_input when
// `fd` is at its end or cannot be read.
KeyPress read_key_from(int fd);

}  // namespace meldry
