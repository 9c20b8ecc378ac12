// Requests to stop on Windows: the console's control events, remembered by
// a handler while a watch lives.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace meldry {

// Host::watch_for_stop for Windows; see the StopWatch contract in platform.h.
std::unique_ptr<StopWatch> watch_console_for_stop();

}  // namespace meldry
