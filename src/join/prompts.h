// The questions asked while the pieces come from removable media.
#pragma once

#include <string>

#include "platform/platform.h"

namespace meldry {

enum class PromptAnswer { retry, give_up };

// Completes the "Trying to open" line with a request for the disk holding
// `piece_path` and waits for a key. 'q', 'Q' and the end of input give up,
// after "Closing output file and aborting."; any other key retries.
PromptAnswer prompt_open_failed(Host& host, const std::string& piece_path);

// Asks for the disk whose `piece_path` carries the right piece number and
// waits for a key; answers as prompt_open_failed does.
PromptAnswer prompt_wrong_number(Host& host, const std::string& piece_path);

// Says that `piece_path` belongs to another set, asks for the disk holding
// this set's piece and waits for a key; answers as prompt_open_failed does.
PromptAnswer prompt_other_set(Host& host, const std::string& piece_path);

// Asks for the disk holding piece `next_piece` and waits for any key, 'q' and
// the end of input included.
void pause_between_pieces(Host& host, const std::string& piece_base, int next_piece);

// Asks in the same words for the disk holding the file at `path`, and waits
// as pause_between_pieces does.
void pause_for_disk(Host& host, const std::string& path);

}  // namespace meldry
