// The state that lives for the whole run, set up once by the entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "join/pass_observer.h"
#include "platform/platform.h"
#include "recovery/rebuild.h"

namespace meldry {

struct RunState {
  std::string piece_name;        // the first name, as typed
  std::string piece_base;        // ends in '.'; piece numbers go right after it
  std::string output_directory;  // ends in a separator, or is empty when none was named
  std::string output_path;       // output_directory plus piece 0's file name, once known
  std::unique_ptr<std::byte[]> copy_buffer;  // copy_buffer_size bytes
  // The medium that holds the pieces, once asked (join/drive_check.h): the
  // entry asks before a restore, a test only when recovery data needs it.
  std::optional<DriveClass> input_medium;
  bool removable_input = false;  // disks are asked for: set by the drive check before a restore
  // The most a rebuild keeps in memory, and the most one that streams holds
  // at once; beyond the first a restore keeps the rebuilt pieces in a file
  // aside. Tests make them small to reach that file and cut slices into chunks.
  std::uint64_t rebuild_in_memory = rebuild_memory_limit;
  std::uint64_t rebuild_chunks = rebuild_chunk_memory;
  PassObserver* observer = nullptr;  // told each piece's state; none when null
};

}  // namespace meldry
