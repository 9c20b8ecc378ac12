// The host for POSIX systems: plain descriptors, output directories held by
// descriptor, and the media check by directory.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/console_posix.h"
#include "platform/conventions.h"
#include "platform/descriptor_posix.h"
#include "platform/file_id_posix.h"
#include "platform/medium_posix.h"
#include "platform/output_posix.h"
#include "platform/platform.h"

namespace meldry {
namespace {

static_assert(sizeof(off_t) >= 8,
              "recreated files may exceed 2 GiB: build with 64-bit file offsets");

// The largest power of two that is no more than `n` (at least 1).
std::size_t floor_power_of_two(std::size_t n) {
  std::size_t power = 1;
  while (power <= n / 2) power *= 2;
  return power;
}

class PosixInput final : public InputFile {
 public:
  // `id`: what the open found; an open file keeps its identity.
  PosixInput(int fd, FileId id) : fd_(fd), id_(id) {}

  std::int64_t read(std::span<std::byte> buffer) override {
    const auto [done, failed] = read_all(buffer);
    return failed ? -1 : static_cast<std::int64_t>(done);
  }

  // Writes of one block each, or ones that end at odd offsets of the
  // output, make the file system take its pages a few at a time; large
  // writes that end on multiples of their size let it take large pages at
  // once. So each write carries up to `span` bytes, a power of two, and ends
  // on a multiple of it in the output. Reads run ahead of the writes to the
  // end of the block a write ends in, so no part of a block is written
  // before all of it was read; that part waits at the front of the buffer.
  CopyResult copy(std::int64_t length, OutputFile* output, std::span<std::byte> buffer,
                  const CopySeen& seen) override {
    const auto block = static_cast<std::int64_t>(copy_block_size);
    if (buffer.size() < 2 * copy_block_size) return InputFile::copy(length, output, buffer, seen);
    const auto span =
        static_cast<std::int64_t>(floor_power_of_two(buffer.size() - copy_block_size));
    // Only this host's own files can set room aside and say where they
    // stand; any other output is taken to start at 0, which moves only the
    // places where the writes end.
    const auto posix = dynamic_cast<PosixOutputFile*>(output);
    const std::int64_t start = posix ? posix->expect(length) : 0;
    std::int64_t written = 0;  // of the data; the buffer holds from here on
    std::int64_t fetched = 0;  // of the data: a block boundary, or the end
    while (written < length) {
      const std::int64_t write_end = std::min(length, written + span - (start + written) % span);
      const std::int64_t read_end = std::min(length, (write_end + block - 1) / block * block);
      const auto [got, failed] =
          read_all(buffer.subspan(static_cast<std::size_t>(fetched - written),
                                  static_cast<std::size_t>(read_end - fetched)));
      const bool whole = static_cast<std::int64_t>(got) == read_end - fetched;
      // After a short read only the blocks read in full go on.
      const std::int64_t end =
          whole ? write_end : (fetched + static_cast<std::int64_t>(got)) / block * block;
      const auto data = buffer.first(static_cast<std::size_t>(std::max(end, written) - written));
      if (output && !data.empty() && output->write(data) != data.size())
        return CopyResult::write_failed;
      if (!data.empty()) seen(data);
      if (!whole) return failed ? CopyResult::read_failed : CopyResult::ended_early;
      std::memmove(buffer.data(), buffer.data() + (write_end - written),
                   static_cast<std::size_t>(read_end - write_end));
      written = write_end;
      fetched = read_end;
    }
    return CopyResult::copied;
  }

  // lseek's failure value is -1, the very offset a negative seek asks for.
  bool seek(std::int64_t offset) override {
    return offset >= 0 && lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) == offset;
  }

  std::optional<FileId> id() const override { return id_; }

  // Archive always, as DOS sets it on every new file; read-only when the
  // owner may not write.
  std::optional<FileFacts> facts() const override {
    struct stat st {};
    std::tm local{};
    if (fstat(fd_.get(), &st) != 0 || !localtime_r(&st.st_mtime, &local)) return std::nullopt;
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.attributes = (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
    facts.modified = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec};
    const auto nanoseconds = [](const struct timespec& t) {
      return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
             static_cast<std::uint64_t>(t.tv_nsec);
    };
    facts.stamp = nanoseconds(st.st_mtim) * 31 + nanoseconds(st.st_ctim);
    return facts;
  }

 private:
  struct ReadResult {
    std::size_t done;  // bytes stored, also when a failure followed them
    bool failed;
  };

  // Reads until `buffer` is full, the file ends or a read fails.
  ReadResult read_all(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {done, true};
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return {done, false};
  }

  Descriptor fd_;
  FileId id_;
};

// Opens `path` without blocking (a FIFO with no writer, a device that waits
// for a medium) and keeps the descriptor only when it names a regular file,
// which is then switched back to blocking reads, and its identity in `id`.
// Returns -1 otherwise.
int open_regular(const char* path, FileId& id) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  id = file_id_of(st);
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

// The one place a signal handler can leave word: what it may touch is a
// flag of this type with static storage.
volatile std::sig_atomic_t stop_signal = 0;

void remember_stop(int signal) { stop_signal = signal; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

class PosixStopWatch final : public StopWatch {
 public:
  PosixStopWatch() {
    stop_signal = 0;
    struct sigaction catching {};
    catching.sa_handler = remember_stop;
    sigemptyset(&catching.sa_mask);
    for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
      sigaction(stop_signals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler != SIG_IGN) sigaction(stop_signals[i], &catching, nullptr);
    }
  }
  ~PosixStopWatch() override {
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
      sigaction(stop_signals[i], &before_[i], nullptr);
  }
  PosixStopWatch(const PosixStopWatch&) = delete;
  PosixStopWatch& operator=(const PosixStopWatch&) = delete;

  bool stop_asked() const override { return stop_signal != 0; }

 private:
  struct sigaction before_[std::size(stop_signals)]{};
};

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

  bool prints_to_terminal() override { return isatty(STDOUT_FILENO) == 1; }

  KeyPress read_key() override { return read_key_from(STDIN_FILENO); }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    FileId id;
    const int fd = open_regular(path.c_str(), id);
    if (fd < 0) return nullptr;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixInput>(fd, id);
  }

  OpenFault open_fault(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      switch (errno) {
        case ENOENT:
          return OpenFault::missing;
        case ENOTDIR:
          return OpenFault::not_a_directory;
        case EACCES:
        case EPERM:
          return OpenFault::no_permission;
        case EISDIR:
          return OpenFault::directory;
        case ENXIO:  // a FIFO without a writer, a device without its driver
          return OpenFault::not_regular;
        default:
          return OpenFault::other;
      }
    }
    struct stat st {};
    const bool described = fstat(fd, &st) == 0;
    ::close(fd);
    if (!described) return OpenFault::other;
    if (S_ISDIR(st.st_mode)) return OpenFault::directory;
    return S_ISREG(st.st_mode) ? OpenFault::none : OpenFault::not_regular;
  }

  std::unique_ptr<OutputDirectory> open_directory(const std::string& directory) override {
    return open_posix_directory(directory);
  }

  std::optional<FileId> file_id(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_id_of(st);
  }

  DriveClass classify_medium(const std::string& path) override {
    return classify_directory(path, removable_device);
  }

  std::optional<std::uint64_t> free_bytes(const std::string& directory) override {
    struct statvfs fs {};
    // FUSE FAT reports no blocks at all, free or not: it cannot tell.
    if (statvfs(directory.empty() ? "." : directory.c_str(), &fs) != 0 || fs.f_blocks == 0)
      return std::nullopt;
    return std::uint64_t{fs.f_bavail} * fs.f_frsize;
  }

  std::optional<std::vector<std::string>> list_directory(const std::string& directory) override {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(
        opendir(directory.empty() ? "." : directory.c_str()), closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
  }

  unsigned worker_threads() override {
    return std::clamp(std::thread::hardware_concurrency(), 1u, max_worker_threads);
  }

  std::uint64_t open_files_limit() override {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return no_open_files_limit;
    return limit.rlim_cur;
  }

  std::unique_ptr<StopWatch> watch_for_stop() override {
    return std::make_unique<PosixStopWatch>();
  }
};

}  // namespace

std::unique_ptr<Host> make_host() {
  prepare_process();
  return std::make_unique<PosixHost>();
}

}  // namespace meldry
