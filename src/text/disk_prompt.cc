// The disk prompt.
#include "text/disk_prompt.h"

#include "text/messages.h"

namespace meldry {

// Asks the question, reads one key and maps it to an answer, testing end_of_input before key; only
// go_on ends the line.
DiskAnswer ask_for_disk(Host& host, std::string_view question) {
  host.print(question);
  const KeyPress press = host.read_key();
  if (press.end_of_input) return DiskAnswer::no_key;
  if (press.key == 'q' || press.key == 'Q') return DiskAnswer::quit;
  host.print(text::line_end);
  return DiskAnswer::go_on;
}

}  // namespace meldry
