// The Windows console: messages with the platform's line ends, and one key
// from the console or from whatever stands in for it.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace meldry {

// Writes `text` to `handle` (a HANDLE) with every "\n" written as "\r\n", as
// the platform's text-mode programs write it. A console gets the text through
// its wide interface, so that non-ASCII paths show as typed. A failed write
// is dropped: there is nowhere to report it.
void write_text(void* handle, std::string_view text);

// Reads one key from `handle` (a HANDLE). From a console: the next key press,
// without echo and without waiting for a line end; Ctrl-C ends the program
// with the console's mode as it was. From a pipe or a file: one byte as it
// comes. Returns end_of_input at the end of a pipe or file (no bytes, or a
// broken pipe) and when the handle cannot be read.
KeyPress read_key_from(void* handle);

}  // namespace meldry
