// Files that have no name until they are finished, renames that never
// replace, room set aside for data about to be written, file flags and the
// flush of a whole file system, where the system has them.
#pragma once

#include <cstdint>

namespace meldry {

// A new file open for writing in the directory open at `directory`, with no
// name at all, so nothing of it is left if the run is cut short. -1 when the
// system or the file system has no such files, or when one could not be given
// a name later (link_unnamed).
int open_unnamed(int directory);

// Gives the unnamed file open at `fd` the name `name` in `directory`; never
// replaces a file that holds the name (errno EEXIST then). False, with errno
// set, when it cannot.
bool link_unnamed(int fd, int directory, const char* name);

// Renames `from` to `to`, both in `directory`, failing with EEXIST when `to`
// exists. False with errno set; ENOSYS or EINVAL when the system or the file
// system cannot rename that way.
bool rename_noreplace(int directory, const char* from, const char* to);

// Sets room aside for `length` bytes from `offset` in the file open for
// writing at `fd`, leaving its size and data as they are. Nothing is said
// when it cannot; the writes then find room as they come.
void reserve_space(int fd, std::int64_t offset, std::int64_t length);

// Starts putting `length` bytes from `offset` of the file open at `fd` on the
// disk without waiting for them, so the flush at the end finds little left to
// do. Nothing is said when it cannot.
void start_writeback(int fd, std::int64_t offset, std::int64_t length);

// True when `name` in `directory` is a file marked append-only or immutable,
// which no rename may replace. False when it is not, or the system cannot tell.
bool frozen(int directory, const char* name);

// True when the file system that holds `fd` is known to keep each file's
// number (st_ino) for as long as the file exists, as local disk file systems
// do. False for one that may number a file anew at a later look-up (FAT,
// FUSE) and whenever the system cannot tell.
bool numbers_stay(int fd);

// Puts everything written on the file system that holds `fd` on the disk:
// syncfs where there is one, else sync. False when the system reports a
// failure.
bool sync_files_of(int fd);

// True when sync_files_of(fd) syncs the file system that holds `fd` alone
// and reports a write that failed to reach its disk, as a flush of each file
// would: a local disk file system under syncfs. False elsewhere and
// whenever the system cannot tell.
bool syncs_alone_of(int fd);

}  // namespace meldry
