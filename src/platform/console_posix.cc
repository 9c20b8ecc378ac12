// The POSIX key reader.
#include "platform/console_posix.h"

#include <poll.h>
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

// Every signal whose default action ends the program and that a handler can
// catch. The real-time signals end it too; they are added at run time.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,  SIGUSR1,   SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGSYS, SIGPROF, SIGVTALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

extern "C" void restore_and_reraise(int sig) {
  tcsetattr(saved_fd, TCSANOW, &saved_mode);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // Blocked while this handler runs, the signal is taken with its default
  // action as soon as the handler returns.
  raise(sig);
}

// Puts the terminal into single-key mode for its lifetime. Meanwhile every
// ending signal left at its default action restores the terminal first; an
// ignored or otherwise handled one is left alone.
class KeyMode {
 public:
  explicit KeyMode(int fd) {
    sigemptyset(&taken_);
    if (tcgetattr(fd, &saved_mode) != 0) return;
    for (const int sig : ending_signals) take_over(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_over(sig);
#endif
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
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&taken_, sig) == 1) sigaction(sig, &fallback, nullptr);
    saved_fd = -1;
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

 private:
  void take_over(int sig) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) ||
        previous.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigfillset(&action.sa_mask);  // nothing interrupts the restore
    if (sigaction(sig, &action, nullptr) == 0) sigaddset(&taken_, sig);
  }

  sigset_t taken_;  // the signals whose default action is put back at the end
  bool active_ = false;
};

// Reads one byte, waiting for it also when `fd` was set non-blocking.
// Returns what read returned last.
ssize_t read_byte(int fd, char& byte) {
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return got;
    struct pollfd ready {
      fd, POLLIN, 0
    };
    if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

KeyPress read_key_from(int fd) {
  const bool terminal = isatty(fd) == 1;
  KeyPress press;
  char byte = 0;
  ssize_t got;
  {
    std::optional<KeyMode> mode;
    if (terminal) mode.emplace(fd);
    got = read_byte(fd, byte);
  }
  if (got != 1) press.end_of_input = true;
  press.key = byte;
  return press;
}

}  // namespace meldry
