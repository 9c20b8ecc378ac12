// The POSIX host's console output: text is out of the process when print returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace meldry {
namespace {

// Points standard output at `fd` until destroyed.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

const std::string question = "Insert disk containing a/R.1 and press RETURN.";

// A question must be readable while the program waits for its key, so print
// may keep nothing back in a buffer of its own.
TEST(PosixHost, PrintedTextIsOutBeforePrintReturns) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  char got[128] = {};
  ssize_t n = 0;
  {
    StdoutTo redirect(fds[1]);
    make_host()->print(question);
    n = read(fds[0], got, sizeof got);
  }
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), question);
}

// Standard output may have been set non-blocking by whoever shares it; a
// full pipe then says EAGAIN, and the text must still get out once there is
// room rather than be dropped.
TEST(PosixHost, PrintWaitsForRoomOnANonBlockingOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  while (write(fds[1], filler.data(), filler.size()) > 0) {
  }
  std::string drained;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      drained.append(buf, static_cast<std::size_t>(n));
  });
  {
    StdoutTo redirect(fds[1]);
    make_host()->print(question);
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(drained.ends_with(question));
}

}  // namespace
}  // namespace meldry
