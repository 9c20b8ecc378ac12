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

// A signal handler can reach only static state: the one terminal a key is
// awaited on, the modes to switch between and which one it is in now.
struct AwaitedTerminal {
  int fd = -1;
  struct termios before;
  struct termios key_mode;
  volatile sig_atomic_t in_key_mode = 0;
} awaited;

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

// The job-control stops a handler can catch (Ctrl-Z, reading or setting the
// terminal from the background).
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Both are safe in a signal handler. Single-key mode is not entered while
// the terminal belongs to another process group: a wait continued in the
// background leaves the shell's terminal alone, and enters it once brought
// back to the foreground, where its read stops it until then.
void enter_key_mode() {
  const pid_t owner = tcgetpgrp(awaited.fd);
  if (owner > 0 && owner != getpgrp()) return;
  // Marked first: a signal taken as the call returns, before a store after it
  // could run, must still find the terminal to restore.
  awaited.in_key_mode = 1;
  if (tcsetattr(awaited.fd, TCSANOW, &awaited.key_mode) != 0) awaited.in_key_mode = 0;
}
void leave_key_mode() {
  if (awaited.in_key_mode == 0) return;
  tcsetattr(awaited.fd, TCSANOW, &awaited.before);
  awaited.in_key_mode = 0;
}

void take_default_action(int sig, struct sigaction* replaced) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, replaced);
}

extern "C" void restore_and_reraise(int sig) {
  leave_key_mode();
  take_default_action(sig, nullptr);
  // Blocked while this handler runs, the signal is taken with its default
  // action as soon as the handler returns.
  raise(sig);
}

extern "C" void restore_and_stop(int sig) {
  const int saved_errno = errno;
  leave_key_mode();
  struct sigaction handler {};
  take_default_action(sig, &handler);
  raise(sig);  // held back by this handler's mask until unblocked below
  sigset_t just_this, held;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  // The process stops here and goes on at SIGCONT, still awaiting the key.
  sigprocmask(SIG_UNBLOCK, &just_this, &held);
  sigprocmask(SIG_SETMASK, &held, nullptr);
  sigaction(sig, &handler, nullptr);
  enter_key_mode();
  errno = saved_errno;
}

// Puts the terminal into single-key mode for its lifetime. Meanwhile every
// ending signal left at its default action restores the terminal first, and
// every stop left at its default action restores it for the time stopped; an
// ignored or otherwise handled signal is left alone.
class KeyMode {
 public:
  explicit KeyMode(int fd) {
    sigemptyset(&taken_);
    if (tcgetattr(fd, &awaited.before) != 0) return;
    awaited.fd = fd;
    awaited.key_mode = awaited.before;
    awaited.key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    awaited.key_mode.c_cc[VMIN] = 1;
    awaited.key_mode.c_cc[VTIME] = 0;
    for (const int sig : ending_signals) take_over(sig, restore_and_reraise);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) take_over(sig, restore_and_reraise);
#endif
    for (const int sig : stop_signals) take_over(sig, restore_and_stop);
    enter_key_mode();
  }
  ~KeyMode() {
    if (awaited.fd < 0) return;
    // Held back meanwhile, a signal arriving now takes its default action
    // on the restored terminal.
    sigset_t held;
    sigprocmask(SIG_BLOCK, &taken_, &held);
    leave_key_mode();
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&taken_, sig) == 1) take_default_action(sig, nullptr);
    awaited.fd = -1;
    sigprocmask(SIG_SETMASK, &held, nullptr);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

 private:
  void take_over(int sig, void (*handler)(int)) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) ||
        previous.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);  // nothing interrupts the restore
    if (sigaction(sig, &action, nullptr) == 0) sigaddset(&taken_, sig);
  }

  sigset_t taken_;  // the signals whose default action is put back at the end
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
