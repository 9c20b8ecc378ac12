// The recreated file on a POSIX host. Every step goes through the descriptor
// of the output directory opened at the start, so a directory swapped for a
// link later changes nothing, and the file takes its name with one rename.
#include "platform/output_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/descriptor_posix.h"
#include "platform/dos_time.h"
#include "platform/file_id_posix.h"
#include "platform/hidden_name.h"
#include "platform/unnamed_file_posix.h"

namespace meldry {
namespace {

inline constexpr std::uint16_t dos_read_only = 0x01;

// True when `name` in `directory` is free, or holds a regular file that the
// user may write: only such a file may be replaced.
bool replaceable(int directory, const std::string& name) {
  struct stat st {};
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && faccessat(directory, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool exists(int directory, const std::string& name) {
  struct stat st {};
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The process and the clock, for hidden_name.
std::uint64_t name_seed() {
  return static_cast<std::uint64_t>(getpid()) << 32 ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Gives the modification time and the read-only permission the MS-DOS date,
// time and attribute word ask for to the file open at `fd`. A date that is no
// real date leaves the time alone; failures are not reported.
void set_metadata(int fd, std::uint16_t attributes, std::uint16_t file_date,
                  std::uint16_t file_time) {
  if (const auto civil = decode_dos_date_time(file_date, file_time)) {
    std::tm local{};
    local.tm_year = civil->year - 1900;
    local.tm_mon = civil->month - 1;
    local.tm_mday = civil->day;
    local.tm_hour = civil->hour;
    local.tm_min = civil->minute;
    local.tm_sec = civil->second;
    local.tm_isdst = -1;  // mktime decides whether daylight saving applies
    const std::time_t when = std::mktime(&local);
    if (when != static_cast<std::time_t>(-1)) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
      futimens(fd, times);
    }
  }
  if (attributes & dos_read_only) {
    struct stat st {};
    if (fstat(fd, &st) == 0)
      fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  }
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// How a file system that folds case matches names: in any case, and (as FAT
// does) without trailing dots and blanks.
std::string folded(const std::string& name) {
  std::string key = upper_ascii(name);
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  return key;
}

class PosixOutput final : public OutputFile {
 public:
  PosixOutput(Descriptor directory, std::string name, std::string hidden, Descriptor data)
      : directory_(std::move(directory)),
        name_(std::move(name)),
        hidden_(std::move(hidden)),
        data_(std::move(data)) {}

  ~PosixOutput() override {
    if (placed_) return;
    if (!finished_ && !withdrawn_) keep_partial();
    if (!hidden_.empty()) unlinkat(directory_.get(), hidden_.c_str(), 0);
  }

  std::size_t write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t put = ::write(data_.get(), data.data() + done, data.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    written_ += static_cast<std::int64_t>(done);
    return done;
  }

  // Room set aside for the whole piece at once spares the file system
  // setting it aside page by page as the writes come.
  std::int64_t expect(std::int64_t length) override {
    reserve_space(data_.get(), written_, length);
    reserved_ = true;
    return written_;
  }

  // A file system may report a lost write only when the file is closed (NFS
  // and FUSE flush at every close of a descriptor), and a file whose data
  // failed must not look finished. So one descriptor is closed first and the
  // metadata is set through a second one of the same open file afterwards.
  // An unnamed file takes its hidden name first: it would vanish with its
  // last descriptor.
  bool finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time) override {
    if (hidden_.empty() && !name_unnamed()) return false;
    kept_ = Descriptor(fcntl(data_.get(), F_DUPFD_CLOEXEC, 0));
    if (kept_.get() < 0) {
      set_metadata(data_.get(), attributes, file_date, file_time);
      if (!data_.close_now()) return false;
    } else {
      if (!data_.close_now()) return false;
      set_metadata(kept_.get(), attributes, file_date, file_time);
    }
    finished_ = true;
    return true;
  }

  bool would_replace(const std::string& path) override {
    struct stat target {};
    if (fstatat(directory_.get(), name_.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct stat other {};
    if (stat(path.c_str(), &other) == 0 && same_file(file_id_of(target), file_id_of(other)))
      return true;
    // Some file systems (FAT through FUSE, for one) give a file another
    // number at every look-up, so the entry itself is compared too.
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!is_output_directory(parent)) return false;
    return leaf == name_ || (folds_case() && folded(leaf) == folded(name_));
  }

  PlaceResult place() override {
    if (!replaceable(directory_.get(), name_)) return PlaceResult::refused;
    if (renameat(directory_.get(), hidden_.c_str(), directory_.get(), name_.c_str()) != 0)
      return errno == EACCES || errno == EPERM || errno == EISDIR ? PlaceResult::refused
                                                                  : PlaceResult::failed;
    placed_ = true;
    hidden_.clear();
    placed_id_ = id();
    kept_.close_now();
    return PlaceResult::placed;
  }

  bool withdraw() override {
    withdrawn_ = true;
    if (!placed_) return true;
    struct stat st {};
    if (fstatat(directory_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(file_id_of(st), placed_id_) || unlinkat(directory_.get(), name_.c_str(), 0) != 0)
      return false;
    placed_ = false;
    return true;
  }

  std::optional<FileId> id() const override {
    struct stat st {};
    if (fstat(open_fd(), &st) != 0) return std::nullopt;
    return file_id_of(st);
  }

 private:
  // The descriptor of the file that is still open: the data's, or once that
  // is closed (a close that failed), the one kept for the metadata.
  int open_fd() const { return data_.get() >= 0 ? data_.get() : kept_.get(); }

  // Links the unnamed file in under a hidden name of its own.
  bool name_unnamed() {
    for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
      std::string candidate = hidden_name(name_seed(), attempt);
      if (link_unnamed(data_.get(), directory_.get(), candidate.c_str())) {
        hidden_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Gives the partial data the name when nothing holds it, never replacing a
  // file that appeared meanwhile.
  void keep_partial() {
    // Room set aside beyond what was written goes back; a file that keeps
    // it differs only in the space it takes.
    if (reserved_) reserved_ = ftruncate(open_fd(), static_cast<off_t>(written_)) != 0;
    const char* name = name_.c_str();
    const int dir = directory_.get();
    if (hidden_.empty()) {
      link_unnamed(data_.get(), dir, name);
      return;
    }
    if (linkat(dir, hidden_.c_str(), dir, name, 0) == 0 || errno == EEXIST) return;
    // No hard links here (FAT): rename, and where even a rename that never
    // replaces is missing, rename only after seeing that the name is free.
    if (rename_noreplace(dir, hidden_.c_str(), name) ||
        ((errno == ENOSYS || errno == EINVAL) && !exists(dir, name_) &&
         renameat(dir, hidden_.c_str(), dir, name) == 0))
      hidden_.clear();
  }

  // Whether `parent` (a path ending in '/', or empty for the current
  // directory) is the directory this file is written in. The hidden name of
  // this run is seen there only if it is; before it has one, the
  // directories' identities decide.
  bool is_output_directory(const std::string& parent) {
    if (!hidden_.empty())
      return faccessat(AT_FDCWD, (parent + hidden_).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    struct stat mine {};
    struct stat theirs {};
    return fstat(directory_.get(), &mine) == 0 &&
           stat(parent.empty() ? "." : parent.c_str(), &theirs) == 0 &&
           same_file(file_id_of(mine), file_id_of(theirs));
  }

  // Whether the directory takes a name in capitals as the same name: asked
  // of the hidden name, which is in lower case.
  bool folds_case() { return !hidden_.empty() && exists(directory_.get(), upper_ascii(hidden_)); }

  Descriptor directory_;
  std::string name_;
  std::string hidden_;  // empty while the file has no name at all
  Descriptor data_;
  std::int64_t written_ = 0;
  bool reserved_ = false;  // room may lie beyond what was written
  Descriptor kept_;        // the same open file, once the data is closed
  bool finished_ = false;
  bool placed_ = false;
  bool withdrawn_ = false;
  std::optional<FileId> placed_id_;  // what the name holds once placed
};

}  // namespace

std::unique_ptr<OutputFile> create_posix_output(const std::string& directory,
                                                const std::string& name) {
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || !replaceable(dir.get(), name)) return nullptr;
  Descriptor data(open_unnamed(dir.get()));
  std::string hidden;
  for (int attempt = 0; data.get() < 0 && attempt < hidden_name_attempts; ++attempt) {
    hidden = hidden_name(name_seed(), attempt);
    data = Descriptor(openat(dir.get(), hidden.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (data.get() < 0 && errno != EEXIST) return nullptr;
  }
  if (data.get() < 0) return nullptr;
  return std::make_unique<PosixOutput>(std::move(dir), name, std::move(hidden), std::move(data));
}

}  // namespace meldry
