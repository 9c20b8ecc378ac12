// The output directory on a POSIX host. Every step goes through the
// descriptor of the directory opened at the start, so a directory swapped for
// a link later changes nothing; a file is written unnamed where the file
// system allows it, else under a hidden name, and takes its own name with one
// link or rename.
#include "platform/output_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/descriptor_posix.h"
#include "platform/dos_time.h"
#include "platform/file_id_posix.h"
#include "platform/hidden_name.h"
#include "platform/unnamed_file_posix.h"

namespace meldry {
namespace {

inline constexpr std::uint16_t dos_read_only = 0x01;
inline constexpr std::int64_t writeback_stretch = std::int64_t{8} << 20;

// The process and the clock, for hidden_name.
std::uint64_t name_seed() {
  return static_cast<std::uint64_t>(getpid()) << 32 ^
         static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// How a file system that folds case matches names: in any case, and (as FAT
// does) without trailing dots and blanks.
std::string folded(const std::string& name) {
  std::string key = ascii_upper(name);
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  return key;
}

NameResult name_error() {
  return errno == EEXIST                                        ? NameResult::held
         : errno == EACCES || errno == EPERM || errno == EISDIR ? NameResult::refused
                                                                : NameResult::failed;
}

class PosixFile final : public PosixOutputFile {
 public:
  // `written`: the bytes the file already holds, where writing goes on.
  PosixFile(int directory, std::string hidden, Descriptor data, std::int64_t written = 0)
      : directory_(directory),
        hidden_(std::move(hidden)),
        data_(std::move(data)),
        written_(written),
        sent_(written) {}

  ~PosixFile() override {
    if (!hidden_.empty()) unlinkat(directory_, hidden_.c_str(), 0);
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
    // The data goes to the disk as it comes, a stretch at a time, rather
    // than all at the flush that comes before the file takes its name.
    if (written_ - sent_ >= writeback_stretch) {
      start_writeback(data_.get(), sent_, written_ - sent_);
      sent_ = written_;
    }
    return done;
  }

  // Room set aside for the whole piece at once spares the file system
  // setting it aside page by page as the writes come.
  std::int64_t expect(std::int64_t length) override {
    reserve_space(data_.get(), written_, length);
    reserved_ = true;
    return written_;
  }

  // The data's descriptor is closed and a second one of the same open file
  // kept: the close reports what NFS and FUSE report only then, and the
  // kept one holds an unnamed file in being and serves the verbs after.
  bool close() override {
    if (data_.get() < 0) return kept_.get() >= 0;  // closed before
    // Room set aside beyond what was written goes back; a file that keeps
    // it differs only in the space it takes.
    if (reserved_) reserved_ = ftruncate(data_.get(), static_cast<off_t>(written_)) != 0;
    // The rest goes on its way to the disk now: a file of a set is flushed
    // only once every file of it is written, and finds little left to do.
    if (written_ > sent_) start_writeback(data_.get(), sent_, written_ - sent_);
    sent_ = written_;
    kept_ = Descriptor(fcntl(data_.get(), F_DUPFD_CLOEXEC, 0));
    if (kept_.get() < 0) return false;
    return data_.close_now();
  }

  void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                    std::uint16_t file_time) override {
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
        futimens(open_fd(), times);
      }
    }
    if (attributes & dos_read_only) {
      struct stat st {};
      if (fstat(open_fd(), &st) == 0)
        fchmod(open_fd(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }

  bool flush() override { return fsync(open_fd()) == 0; }

  // Read once: an open file keeps its identity.
  std::optional<FileId> id() const override {
    struct stat st {};
    if (!id_ && fstat(open_fd(), &st) == 0) id_ = file_id_of(st);
    return id_;
  }

  // Gives the file `name` without replacing: the unnamed file is linked in,
  // a hidden one linked and its hidden name removed, and where there are no
  // hard links (FAT) renamed, by a rename that never replaces or, missing
  // that too, right after seeing that the name is free.
  NameResult link_new(const std::string& name) {
    const char* to = name.c_str();
    if (hidden_.empty()) return link_unnamed(open_fd(), directory_, to) ? done() : name_error();
    if (linkat(directory_, hidden_.c_str(), directory_, to, 0) == 0) return done();
    if (errno == EEXIST) return NameResult::held;
    if (rename_noreplace(directory_, hidden_.c_str(), to)) return renamed();
    if (errno != ENOSYS && errno != EINVAL) return name_error();
    struct stat st {};
    if (fstatat(directory_, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return NameResult::held;
    if (renameat(directory_, hidden_.c_str(), directory_, to) != 0) return name_error();
    return renamed();
  }

  // An unnamed file takes a hidden name first: only a named file renames.
  NameResult rename_over(const std::string& name) {
    if (hidden_.empty() && !name_unnamed()) return NameResult::failed;
    if (renameat(directory_, hidden_.c_str(), directory_, name.c_str()) != 0) return name_error();
    return renamed();
  }

  // Closes every descriptor but leaves the file under a hidden name, given
  // one now if it has none; the destructor then removes nothing. The hidden
  // name and the size the file holds, or nullopt when it cannot name the
  // file or read its size (it stays as it was) or a close fails (the hidden
  // name goes with the file).
  std::optional<PutDown> put_down() {
    if (data_.get() < 0 || (hidden_.empty() && !name_unnamed())) return std::nullopt;
    if (reserved_) reserved_ = ftruncate(data_.get(), static_cast<off_t>(written_)) != 0;
    struct stat st {};
    if (fstat(data_.get(), &st) != 0) return std::nullopt;
    kept_.close_now();
    if (!data_.close_now()) return std::nullopt;
    return PutDown{std::exchange(hidden_, std::string()), static_cast<std::uint64_t>(st.st_size)};
  }

  // True when no descriptor of the file is left: it can serve no verb.
  bool lost() const { return open_fd() < 0; }

  // The hidden name, empty while there is none: what the directory holds of
  // this run and can be seen in it.
  const std::string& hidden() const { return hidden_; }

  // A new descriptor of the open file, for a flush after it took its name.
  Descriptor another_descriptor() const { return Descriptor(fcntl(open_fd(), F_DUPFD_CLOEXEC, 0)); }

 private:
  int open_fd() const { return data_.get() >= 0 ? data_.get() : kept_.get(); }

  NameResult done() {
    if (!hidden_.empty()) unlinkat(directory_, hidden_.c_str(), 0);
    hidden_.clear();
    return NameResult::done;
  }

  NameResult renamed() {
    hidden_.clear();
    return NameResult::done;
  }

  bool name_unnamed() {
    for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
      std::string candidate = hidden_name(name_seed(), attempt);
      if (link_unnamed(open_fd(), directory_, candidate.c_str())) {
        hidden_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int directory_;
  std::string hidden_;
  Descriptor data_;
  Descriptor kept_;  // the same open file, once the data is closed
  std::int64_t written_ = 0;
  std::int64_t sent_ = 0;             // written data already on its way to the disk
  bool reserved_ = false;             // room may lie beyond what was written
  mutable std::optional<FileId> id_;  // once read
};

// An older file under a hidden name of the run, beside its own name (a
// second link) or instead of it (renamed, where there are no hard links).
class PosixKept final : public KeptFile {
 public:
  PosixKept(int directory, std::string name, std::string hidden)
      : directory_(directory), name_(std::move(name)), hidden_(std::move(hidden)) {}
  ~PosixKept() override {
    if (!hidden_.empty()) put_back();
  }

  // A rename between two links of one file changes nothing, so a name that
  // still holds the file only loses the hidden link.
  bool put_back() override {
    struct stat kept {};
    struct stat there {};
    if (fstatat(directory_, hidden_.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool still = fstatat(directory_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                       same_file(file_id_of(kept), file_id_of(there));
    if (still ? unlinkat(directory_, hidden_.c_str(), 0) != 0
              : renameat(directory_, hidden_.c_str(), directory_, name_.c_str()) != 0)
      return false;
    hidden_.clear();
    return true;
  }

  bool drop() override {
    if (unlinkat(directory_, hidden_.c_str(), 0) != 0) return false;
    hidden_.clear();
    return true;
  }

 private:
  int directory_;
  std::string name_;
  std::string hidden_;  // empty once put back or dropped
};

// Gives the file at `name` the hidden name `hidden`: a second link, or where
// the file system has none (FAT), a rename that never replaces. False with
// errno EEXIST when `hidden` is taken.
bool keep_under(int directory, const char* name, const char* hidden) {
  if (linkat(directory, name, directory, hidden, 0) == 0) return true;
  if (errno == EEXIST || errno == ENOENT || errno == EACCES) return false;
  if (rename_noreplace(directory, name, hidden)) return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  struct stat st {};
  if (fstatat(directory, hidden, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(directory, name, directory, hidden) == 0;
}

class PosixDirectory final : public OutputDirectory {
 public:
  explicit PosixDirectory(Descriptor directory) : directory_(std::move(directory)) {}

  std::unique_ptr<OutputFile> create_aside(const std::string&) override {
    const int dir = directory_.get();
    Descriptor data(open_unnamed(dir));
    std::string hidden;
    for (int attempt = 0; data.get() < 0 && attempt < hidden_name_attempts; ++attempt) {
      hidden = hidden_name(name_seed(), attempt);
      data = Descriptor(
          openat(dir, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (data.get() < 0 && errno != EEXIST) return nullptr;
    }
    if (data.get() < 0) return nullptr;
    last_hidden_ = hidden;
    return std::make_unique<PosixFile>(dir, std::move(hidden), std::move(data));
  }

  std::optional<PutDown> put_down(std::unique_ptr<OutputFile>& file) override {
    auto& posix = static_cast<PosixFile&>(*file);
    auto left = posix.put_down();
    if (left || posix.lost()) file.reset();
    return left;
  }

  std::unique_ptr<OutputFile> take_up(const PutDown& left) override {
    Descriptor data(
        openat(directory_.get(), left.hidden.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (data.get() < 0 || fstat(data.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != left.size ||
        lseek(data.get(), 0, SEEK_END) != st.st_size)
      return nullptr;
    last_hidden_ = left.hidden;
    return std::make_unique<PosixFile>(directory_.get(), left.hidden, std::move(data), st.st_size);
  }

  Entry entry(const std::string& name) override {
    struct stat st {};
    if (fstatat(directory_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return {errno == ENOENT ? EntryKind::none : EntryKind::other, false, std::nullopt};
    if (!S_ISREG(st.st_mode)) return {EntryKind::other, false, file_id_of(st)};
    return {EntryKind::regular, may_replace(name, st), file_id_of(st)};
  }

  bool takes_name(const std::string& name) override {
    if (name.empty()) return false;
    const std::string probe = probe_name(name);
    const int dir = directory_.get();
    // An append-only directory would keep the probe for good, and an
    // immutable one refuses the file aside as well: neither is asked.
    if (frozen(dir, ".")) return true;
    const int fd =
        openat(dir, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // FUSE FAT refuses a character it cannot store with EPERM, as a
    // directory marked immutable refuses every new entry.
    if (fd < 0)
      return errno != ENAMETOOLONG && errno != EINVAL && errno != EILSEQ && errno != EPERM;
    ::close(fd);
    unlinkat(dir, probe.c_str(), 0);
    return true;
  }

  NameResult link_new(OutputFile& file, const std::string& name) override {
    auto& posix = static_cast<PosixFile&>(file);
    return named(posix, posix.link_new(name));
  }

  NameResult rename_over(OutputFile& file, const std::string& name) override {
    auto& posix = static_cast<PosixFile&>(file);
    return named(posix, posix.rename_over(name));
  }

  bool remove(const std::string& name) override {
    return unlinkat(directory_.get(), name.c_str(), 0) == 0;
  }

  std::unique_ptr<KeptFile> keep_aside(const std::string& name) override {
    const int dir = directory_.get();
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return nullptr;
    for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
      std::string hidden = hidden_name(name_seed(), attempt);
      if (keep_under(dir, name.c_str(), hidden.c_str()))
        return std::make_unique<PosixKept>(dir, name, std::move(hidden));
      if (errno != EEXIST) return nullptr;
    }
    return nullptr;
  }

  // Only clean pages that no process maps go; dirty ones are started on
  // their way to the disk and stay.
  void drop_cached(const std::string& name) override {
    const Descriptor file(openat(directory_.get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() >= 0) posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
  }

  // The files named since the last flush are flushed with the directory: a
  // file system without a journal (ext2, FAT) writes neither the link count
  // that linking an unnamed file raised nor metadata set after the file's own
  // flush when the directory alone is flushed. A file system that cannot
  // flush a directory (EINVAL) keeps its entries as its files: there is
  // nothing more to ask of it.
  bool flush() override {
    bool files_flushed = true;
    for (const auto& file : named_)
      if (file.get() < 0 || fsync(file.get()) != 0) files_flushed = false;
    named_.clear();
    const bool flushed = fsync(directory_.get()) == 0 || errno == EINVAL;
    return flushed && files_flushed;
  }

  // A sync that stands for the flush of each file also serves the files
  // named so far: none is flushed again.
  bool sync_file_system() override {
    if (!sync_files_of(directory_.get())) return false;
    if (syncs_alone()) named_.clear();
    return true;
  }

  bool syncs_alone() override {
    if (!syncs_alone_) syncs_alone_ = syncs_alone_of(directory_.get());
    return *syncs_alone_;
  }

  bool identity_vouches(const FileId& id) override {
    if (!vouching_known_) {
      struct stat st {};
      vouching_ = fstat(directory_.get(), &st) == 0 && numbers_stay(directory_.get())
                      ? std::optional(static_cast<std::uint64_t>(st.st_dev))
                      : std::nullopt;
      vouching_known_ = true;
    }
    return vouching_ && id.volume == *vouching_;
  }

  bool reaches(const std::string& path, const std::string& name) override {
    struct stat target {};
    if (fstatat(directory_.get(), name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return false;
    struct stat other {};
    if (stat(path.c_str(), &other) == 0 && same_file(file_id_of(target), file_id_of(other)))
      return true;
    // Some file systems (FAT through FUSE, for one) give a file another
    // number at every look-up, so the entry itself is compared too.
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!is_this_directory(parent)) return false;
    return leaf == name || (folds_case() && folded(leaf) == folded(name));
  }

 private:
  NameResult named(const PosixFile& file, NameResult result) {
    if (result == NameResult::done) named_.push_back(file.another_descriptor());
    return result;
  }

  // Only a regular file the user may write is replaced, and not one that
  // the rename would be refused over: an append-only or immutable file, or
  // another user's file in a sticky directory that is not the user's own.
  bool may_replace(const std::string& name, const struct stat& st) {
    if (faccessat(directory_.get(), name.c_str(), W_OK, AT_EACCESS) != 0) return false;
    if (frozen(directory_.get(), name.c_str())) return false;
    struct stat dir {};
    const uid_t user = geteuid();
    return user == 0 || fstat(directory_.get(), &dir) != 0 || (dir.st_mode & S_ISVTX) == 0 ||
           st.st_uid == user || dir.st_uid == user;
  }

  // Whether `parent` (a path ending in '/', or empty for the current
  // directory) is this directory. A hidden name of this run is seen there
  // only if it is; without one, the directories' identities decide.
  bool is_this_directory(const std::string& parent) {
    if (!last_hidden_.empty() &&
        faccessat(directory_.get(), last_hidden_.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
      return faccessat(AT_FDCWD, (parent + last_hidden_).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    struct stat mine {};
    struct stat theirs {};
    return fstat(directory_.get(), &mine) == 0 &&
           stat(parent.empty() ? "." : parent.c_str(), &theirs) == 0 &&
           same_file(file_id_of(mine), file_id_of(theirs));
  }

  // Whether the directory takes a name in capitals as the same name: asked
  // of a hidden name of this run, which is in lower case, while it is there.
  bool folds_case() {
    struct stat st {};
    return !last_hidden_.empty() &&
           fstatat(directory_.get(), last_hidden_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(directory_.get(), ascii_upper(last_hidden_).c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
               0;
  }

  Descriptor directory_;
  std::vector<Descriptor> named_;  // the files named since the last flush
  std::string last_hidden_;        // the hidden name of the latest file written aside, if any
  // The volume whose identities vouch (identity_vouches), once asked:
  // nullopt when none does.
  std::optional<std::uint64_t> vouching_;
  bool vouching_known_ = false;
  std::optional<bool> syncs_alone_;  // once asked
};

}  // namespace

std::unique_ptr<OutputDirectory> open_posix_directory(const std::string& directory) {
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return nullptr;
  return std::make_unique<PosixDirectory>(std::move(dir));
}

}  // namespace meldry
