// The identity of a file on a POSIX host, from what stat says of it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/platform.h"

namespace meldry {

inline FileId file_id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace meldry
