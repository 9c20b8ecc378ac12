// The POSIX key reader on pipes and on a real pseudo-terminal.
#include "platform/console_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    std::vector<std::string> command = testing::command_for(KEY_PROBE);
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    child = fork();
    if (child == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    ASSERT_GT(child, 0);
  }
  void TearDown() override {
    close(master);
    close(slave);
  }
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
    return status;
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

TEST_F(Terminal, OneKeyWithoutEchoOrReturn) {
  ASSERT_TRUE(wait_for_key_mode());
  ASSERT_EQ(write(master, "x", 1), 1);
  const int status = wait_child();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(screen(), "key=120 end=0\r\n");  // no echoed 'x' before the report
  EXPECT_TRUE(restored());
}

TEST_F(Terminal, CtrlCRestoresTheTerminalAndStillInterrupts) {
  ASSERT_TRUE(wait_for_key_mode());
  ASSERT_EQ(write(master, "\x03", 1), 1);
  const int status = wait_child();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(restored());
}

}  // namespace
}  // namespace meldry
