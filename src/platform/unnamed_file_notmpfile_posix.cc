// The answers of a POSIX system without unnamed files, non-replacing renames,
// a way to set room aside that keeps the size, file flags, a file system's
// kind or syncfs: the
// recreated file is always written under a hidden name, and a file system is
// flushed with all the others.
#include <unistd.h>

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

// posix_fallocate would make the file longer.
void reserve_space(int, std::int64_t, std::int64_t) {}

void start_writeback(int, std::int64_t, std::int64_t) {}

bool frozen(int, const char*) { return false; }

// The file system's kind cannot be told here.
bool numbers_stay(int) { return false; }

bool sync_files_of(int) {
  sync();
  return true;
}

// sync reaches every file system and reports nothing.
bool syncs_alone_of(int) { return false; }

}  // namespace meldry
