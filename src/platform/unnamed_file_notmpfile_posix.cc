// The answers of a POSIX system without unnamed files or non-replacing
// renames: the recreated file is always written under a hidden name.
#include <cerrno>

#include "platform/unnamed_file_posix.h"

namespace meldry {

int open_unnamed(int) { return -1; }

bool link_unnamed(int, int, const char*) {
  errno = ENOSYS;
  return false;
}

bool rename_noreplace(int, const char*, const char*) {
  errno = ENOSYS;
  return false;
}

}  // namespace meldry
