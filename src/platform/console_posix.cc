// The POSIX key reader.
#include "platform/console_posix.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

namespace meldry {
namespace {

// A signal handler can reach only static state: these say what to restore.
int saved_fd = -1;
struct termios saved_mode;
constexpr int restored_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void restore_and_reraise(int sig) {
  tcsetattr(saved_fd, TCSANOW, &saved_mode);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Puts the terminal into single-key mode for its lifetime.
class KeyMode {
 public:
  explicit KeyMode(int fd) {
    if (tcgetattr(fd, &saved_mode) != 0) return;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(restored_signals); ++i)
      sigaction(restored_signals[i], &action, &previous_[i]);
    saved_fd = fd;
    struct termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
  }
  ~KeyMode() {
    if (saved_fd < 0) return;
    if (active_) tcsetattr(saved_fd, TCSANOW, &saved_mode);
    for (std::size_t i = 0; i < std::size(restored_signals); ++i)
      sigaction(restored_signals[i], &previous_[i], nullptr);
    saved_fd = -1;
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

 private:
  struct sigaction previous_[std::size(restored_signals)]{};
  bool active_ = false;
};

}  // namespace

KeyPress read_key_from(int fd) {
  const bool terminal = isatty(fd) == 1;
  KeyPress press;
  char byte = 0;
  ssize_t got;
  {
    std::optional<KeyMode> mode;
    if (terminal) mode.emplace(fd);
    do {
      got = read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
  }
  if (got != 1) press.end_of_input = true;
  press.key = byte;
  return press;
}

}  // namespace meldry
