// Unnamed files through O_TMPFILE, renames through renameat2, room set aside
// through fallocate, file flags through FS_IOC_GETFLAGS, the file system's
// kind through fstatfs and syncfs on Linux.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unnamed_file_posix.h"

namespace meldry {
namespace {

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

int open_unnamed(int directory) {
  const int fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // Linking by descriptor alone takes a privilege; everyone else links
  // through /proc, and where that is not mounted the file could never be
  // given a name.
  if (access(proc_path(fd).c_str(), F_OK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool link_unnamed(int fd, int directory, const char* name) {
  if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  return linkat(AT_FDCWD, proc_path(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0;
}

bool rename_noreplace(int directory, const char* from, const char* to) {
  return renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0;
}

void reserve_space(int fd, std::int64_t offset, std::int64_t length) {
  if (length > 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
}

void start_writeback(int fd, std::int64_t offset, std::int64_t length) {
  sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// The flags are read through a descriptor; a file that cannot be opened
// for reading cannot be told apart.
bool frozen(int directory, const char* name) {
  const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool marked =
      ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
  close(fd);
  return marked;
}

namespace {

// A file system that lives on a disk of its own: ext2, ext3 and ext4 (one
// magic number), XFS, Btrfs and F2FS.
bool on_local_disk(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The number `at` begins with; `at` moves past its digits.
int leading_number(const char*& at) {
  int n = 0;
  for (; *at >= '0' && *at <= '9' && n < 100000; ++at) n = n * 10 + (*at - '0');
  return n;
}

}  // namespace

// The file systems whose inode numbers are fixed on the disk or in memory
// for a file's life; any other (vfat numbers a file anew once its inode
// leaves the cache, FUSE as its server likes, NFS by the server's rules) is
// not trusted.
bool numbers_stay(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == TMPFS_MAGIC || on_local_disk(type);
}

bool sync_files_of(int fd) { return syncfs(fd) == 0; }

// syncfs reports a failed write-back since Linux 5.8 only; before, it said
// nothing of one. On FUSE and NFS it leaves the flush to the server unasked.
bool syncs_alone_of(int fd) {
  struct statfs fs {};
  struct utsname system {};
  if (fstatfs(fd, &fs) != 0 || !on_local_disk(static_cast<unsigned long>(fs.f_type)) ||
      uname(&system) != 0)
    return false;
  // The release begins with the version and the patch level: "5.8.0-63".
  const char* at = system.release;
  const int major = leading_number(at);
  const int minor = *at == '.' ? leading_number(++at) : 0;
  return major > 5 || (major == 5 && minor >= 8);
}

}  // namespace meldry
