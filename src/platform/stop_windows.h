// Requests to stop on Windows: the console's control events, remembered by
// a handler while a watch lives.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/platform.h"

namespace meldry {

// Host::watch_for_stop for Windows; see the StopWatch contract in platform.h.
std::unique_ptr<StopWatch> watch_console_for_stop();

// The longest the handler holds a console close, in milliseconds: the
// system ends the process five seconds after the event whatever it does.
inline constexpr DWORD close_grace_ms = 4000;

// What the console control handler does with `event` (it runs on a thread
// of its own): Ctrl+C, Ctrl+Break and the console's close are remembered as
// a stop for the watch that lives, and TRUE is returned; any other event
// returns FALSE, for the handler after it. The process ends as soon as the
// handler of a close returns, so that one returns only once the watch has
// ended (the run has stopped where it is safe to, and put back what it
// must) or `grace_ms` have passed.
BOOL on_console_event(DWORD event, DWORD grace_ms);

}  // namespace meldry
