// The output directory on a POSIX host: files written aside unnamed or under
// a hidden name, held by descriptor, and named by one link or rename.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace meldry {

// The files that a POSIX output directory writes, which the POSIX copy can
// tell what is coming.
class PosixOutputFile : public OutputFile {
 public:
  // Says that `length` more bytes are about to be written and returns the
  // number of bytes written so far, where they will begin. The file may set
  // room aside for them; what it holds, its size and the way later writes
  // end stay the same whether it does or not.
  virtual std::int64_t expect(std::int64_t length) = 0;
};

// Host::open_directory for POSIX systems; see its contract in platform.h.
std::unique_ptr<OutputDirectory> open_posix_directory(const std::string& directory);

}  // namespace meldry
