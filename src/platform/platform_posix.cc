// The host for POSIX systems: plain descriptors, fchmod and futimens, and the
// media check by directory.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <new>

#include "platform/console_posix.h"
#include "platform/conventions.h"
#include "platform/dos_time.h"
#include "platform/medium_posix.h"
#include "platform/platform.h"

namespace meldry {
namespace {

inline constexpr std::uint16_t dos_read_only = 0x01;

static_assert(sizeof(off_t) >= 8,
              "recreated files may exceed 2 GiB: build with 64-bit file offsets");

FileId id_of(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileId fd_id(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return id_of(st);
}

// Owns one descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close_now(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // False when the host reports that the close failed. The descriptor is
  // gone either way: retrying a close after EINTR may close another file.
  bool close_now() {
    const bool closed = fd_ < 0 || ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

class PosixInput final : public InputFile {
 public:
  explicit PosixInput(int fd) : fd_(fd) {}

  std::int64_t read(std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
  }

  bool seek(std::int64_t offset) override {
    return lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  FileId id() const override { return fd_id(fd_.get()); }

 private:
  Descriptor fd_;
};

// Gives the file open at `fd` the modification time and the read-only
// permission the MS-DOS date, time and attribute word ask for. A date that is
// no real date leaves the time alone; failures are not reported.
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

class PosixOutput final : public OutputFile {
 public:
  explicit PosixOutput(int fd) : fd_(fd) {}

  std::size_t write(std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t put = ::write(fd_.get(), data.data() + done, data.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    return done;
  }

  // A file system may report a lost write only when the file is closed (NFS
  // and FUSE flush at every close of a descriptor), and a file whose data
  // failed must not look finished. So one descriptor is closed first and the
  // metadata is set through a second one of the same open file afterwards:
  // the path is never used, so it cannot be swapped in between. Closing that
  // second one has nothing left to flush.
  bool finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time) override {
    const Descriptor kept(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (kept.get() < 0) {
      set_metadata(fd_.get(), attributes, file_date, file_time);
      return fd_.close_now();
    }
    if (!fd_.close_now()) return false;
    set_metadata(kept.get(), attributes, file_date, file_time);
    return true;
  }

  FileId id() const override { return fd_id(fd_.get()); }

 private:
  Descriptor fd_;
};

// Opens `path` without blocking (a FIFO with no writer, a device that waits
// for a medium) and keeps the descriptor only when it names a regular file,
// which is then switched back to blocking transfers. Returns -1 otherwise.
int open_regular(const char* path, int flags) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st {};
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Makes the process safe to run in a hostile environment before anything can
// open a file. A standard descriptor that was closed at start would otherwise
// be handed out for a piece or the recreated file, and messages would be
// written into it, so each closed one is opened on /dev/null. A message that
// cannot be shown (a reader that has gone) and a file-size limit must come
// back as failed writes rather than signals that end the run.
void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

class PosixHost final : public Host {
 public:
  HostConventions conventions() const override { return posix_conventions; }

  void print(std::string_view text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // An output set non-blocking is full for now: a question must still
        // be on the screen before its key is read.
        struct pollfd room {
          STDOUT_FILENO, POLLOUT, 0
        };
        if (poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      }
      if (put <= 0) return;  // nowhere to show it; the run goes on
      done += static_cast<std::size_t>(put);
    }
  }

  KeyPress read_key() override { return read_key_from(STDIN_FILENO); }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    const int fd = open_regular(path.c_str(), O_RDONLY);
    if (fd < 0) return nullptr;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixInput>(fd);
  }

  // A link at the output name is never followed, and anything but a regular
  // file there is refused before it is changed, so only such a file is emptied.
  std::unique_ptr<OutputFile> create_output(const std::string& path) override {
    const int fd = open_regular(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    auto file = std::make_unique<PosixOutput>(fd);
    if (ftruncate(fd, 0) != 0) return nullptr;
    return file;
  }

  std::optional<FileId> file_id(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return id_of(st);
  }

  DriveClass classify_input(const std::string& piece_name) override {
    return classify_directory(piece_name, removable_device);
  }

  std::unique_ptr<std::byte[]> allocate(std::size_t size) override {
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  }
};

}  // namespace

std::unique_ptr<Host> make_host() {
  prepare_process();
  return std::make_unique<PosixHost>();
}

}  // namespace meldry
