// The state that lives for the whole run, set up once by the entry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "join/pass_observer.h"
#include "platform/platform.h"

namespace meldry {

struct RunState {
  std::string piece_name;        // the first name, as typed
  std::string piece_base;        // ends in '.'; piece numbers go right after it
  std::string output_directory;  // ends in a separator, or is empty when none was named
  std::string output_path;       // output_directory plus piece 0's file name, once known
  std::unique_ptr<std::byte[]> copy_buffer;  // copy_buffer_size bytes
  bool removable_input = false;              // set by the drive check before a restore
  PassObserver* observer = nullptr;          // told each piece's state; none when null
};

}  // namespace meldry
