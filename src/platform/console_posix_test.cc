// The POSIX key reader on pipes and on a real pseudo-terminal.
#include "platform/console_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

namespace meldry {
namespace {

TEST(KeyReader, TakesOneByteFromAPipeAndSeesItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "kq", 2), 2);
  close(fds[1]);
  EXPECT_EQ(read_key_from(fds[0]).key, 'k');
  EXPECT_EQ(read_key_from(fds[0]).key, 'q');
  EXPECT_TRUE(read_key_from(fds[0]).end_of_input);
  close(fds[0]);
}

// The key probe running on the slave side of a fresh pseudo-terminal.
class KeyProbe {
 public:
  // `nonblocking`: the probe's standard input is set non-blocking first. It
  // starts with every signal at its default action but `ignored`.
  // `as_job`: the probe runs in a process group of its own in this session,
  // as a shell runs a job, instead of in a session of its own with the
  // terminal as its controlling one; only then is a stop carried out, as
  // the system drops the stops of a group with no parent in its session.
  explicit KeyProbe(bool nonblocking = false, int ignored = 0, bool as_job = false) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(slave, &before);
    std::vector<std::string> command = testing::command_for(KEY_PROBE);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    child = fork();
    if (child == 0) {
      if (as_job) {
        setpgid(0, 0);
      } else {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
      }
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (nonblocking) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
      for (int sig = 1; sig < NSIG; ++sig) signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
      const struct rlimit no_core { 0, 0 };
      setrlimit(RLIMIT_CORE, &no_core);  // some ending signals would leave one
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~KeyProbe() {
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(master);
    close(slave);
  }
  KeyProbe(const KeyProbe&) = delete;
  KeyProbe& operator=(const KeyProbe&) = delete;

  bool started() const { return child > 0; }
  // Waits until the probe has switched the terminal to single-key mode.
  bool wait_for_key_mode() {
    for (int i = 0; i < 500; ++i) {
      struct termios now {};
      tcgetattr(slave, &now);
      if ((now.c_lflag & ICANON) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int wait_child() {
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    return status;
  }
  // Neither ended nor stopped.
  bool still_waiting() { return waitpid(child, nullptr, WNOHANG | WUNTRACED) == 0; }
  bool stopped() {
    int status = 0;
    return waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
  }
  std::string screen() {
    std::string shown;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<std::size_t>(n));
    }
    return shown;
  }
  bool restored() {
    struct termios after {};
    tcgetattr(slave, &after);
    return after.c_lflag == before.c_lflag && after.c_cc[VMIN] == before.c_cc[VMIN];
  }

  int master = -1, slave = -1;
  pid_t child = -1;
  struct termios before {};
};

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(probe.started()); }
  KeyProbe probe;
};

TEST_F(Terminal, OneKeyWithoutEchoOrReturn) {
  ASSERT_TRUE(probe.wait_for_key_mode());
  ASSERT_EQ(write(probe.master, "x", 1), 1);
  const int status = probe.wait_child();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(probe.screen(), "key=120 end=0\r\n");  // no echoed 'x' before the report
  EXPECT_TRUE(probe.restored());
}

TEST_F(Terminal, CtrlCRestoresTheTerminalAndStillInterrupts) {
  ASSERT_TRUE(probe.wait_for_key_mode());
  ASSERT_EQ(write(probe.master, "\x03", 1), 1);
  const int status = probe.wait_child();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(probe.restored());
}

TEST(TerminalSignals, EverySignalThatEndsTheWaitRestoresTheTerminalFirst) {
  const int signals[] = {SIGQUIT,   SIGTERM, SIGHUP,  SIGUSR1,  SIGUSR2, SIGALRM,
                         SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,  SIGPIPE, SIGSYS,
                         SIGPOLL,   SIGPWR,  SIGABRT, SIGRTMIN, SIGRTMAX};
  for (const int sig : signals) {
    KeyProbe probe;
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait_for_key_mode()) << strsignal(sig);
    if (kill(probe.child, sig) != 0) {
      // qemu keeps the highest real-time signals for itself and refuses to
      // send them; a native run sends every one.
      ASSERT_EQ(errno, EINVAL) << strsignal(sig);
      continue;
    }
    const int status = probe.wait_child();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig);
    EXPECT_EQ(WTERMSIG(status), sig) << strsignal(sig);
    EXPECT_TRUE(probe.restored()) << strsignal(sig);
  }
}

TEST(TerminalSignals, AnIgnoredSignalStaysIgnored) {
  // A program started with SIGHUP ignored (nohup), or with the stops ignored
  // by a shell without job control, keeps waiting through it.
  for (const int sig : {SIGHUP, SIGTSTP}) {
    KeyProbe probe(false, sig, true);
    ASSERT_TRUE(probe.wait_for_key_mode()) << strsignal(sig);
    ASSERT_EQ(kill(probe.child, sig), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(probe.still_waiting()) << strsignal(sig);  // a stopped probe is never reaped
    ASSERT_EQ(write(probe.master, "y", 1), 1);
    ASSERT_TRUE(WIFEXITED(probe.wait_child())) << strsignal(sig);
    EXPECT_EQ(probe.screen(), "key=121 end=0\r\n") << strsignal(sig);
  }
}

TEST(TerminalSignals, AStopRestoresTheTerminalUntilTheWaitGoesOn) {
  for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    KeyProbe probe(false, 0, true);
    ASSERT_TRUE(probe.started());
    ASSERT_TRUE(probe.wait_for_key_mode()) << strsignal(sig);
    ASSERT_EQ(kill(probe.child, sig), 0);
    ASSERT_TRUE(probe.stopped()) << strsignal(sig);
    EXPECT_TRUE(probe.restored()) << strsignal(sig);
    ASSERT_EQ(kill(probe.child, SIGCONT), 0);
    ASSERT_TRUE(probe.wait_for_key_mode()) << strsignal(sig);
    ASSERT_TRUE(probe.still_waiting()) << strsignal(sig);
    ASSERT_EQ(write(probe.master, "z", 1), 1);
    ASSERT_TRUE(WIFEXITED(probe.wait_child())) << strsignal(sig);
    EXPECT_EQ(probe.screen(), "key=122 end=0\r\n") << strsignal(sig);  // still no echo
    EXPECT_TRUE(probe.restored()) << strsignal(sig);
  }
}

TEST(NonBlockingTerminal, TheKeyReaderStillWaitsForTheKey) {
  KeyProbe probe(true);
  ASSERT_TRUE(probe.wait_for_key_mode());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(probe.still_waiting());
  ASSERT_EQ(write(probe.master, "x", 1), 1);
  const int status = probe.wait_child();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(probe.screen(), "key=120 end=0\r\n");
  EXPECT_TRUE(probe.restored());
}

}  // namespace
}  // namespace meldry
