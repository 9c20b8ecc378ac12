// The disk prompt both programs ask: a question that RETURN answers and Q quits.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace meldry {

enum class DiskAnswer {
  go_on,   // any key but Q: the disk is in
  quit,    // 'q' or 'Q'
  no_key,  // the input has ended or cannot be read
};

// Prints `question` and waits for one key. A key that goes on is followed
// by a line end; on quit and no_key the caller says why it stops.
DiskAnswer ask_for_disk(Host& host, std::string_view question);

}  // namespace meldry
