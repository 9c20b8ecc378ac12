// The POSIX host's console output, where text is out of the process when
// print returns, its copy of a piece's data, and its watch for a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

using Bytes = std::vector<std::byte>;

Bytes counting(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte((i * 7 + seed + i / 251) & 0xFF);
  return bytes;
}

Bytes contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Bytes bytes;
  for (std::istreambuf_iterator<char> it(file), end; it != end; ++it)
    bytes.push_back(static_cast<std::byte>(*it));
  return bytes;
}

// The copy moves many blocks per call, and its writes end where suits the
// output rather than between blocks; what reaches the output and the
// checksum must still be what a copy of one block at a time leaves: whole
// blocks only before the place where the piece ended. The file, closed and
// named, gives back any room set aside beyond its end.
TEST(PosixHost, CopyLeavesWhatACopyOfOneBlockAtATimeLeaves) {
  constexpr std::size_t block = copy_block_size;
  const struct {
    std::size_t before;  // bytes the output holds already
    std::size_t file;    // bytes the piece holds
    std::size_t length;  // bytes asked for
    CopyResult result;
    std::size_t copied;  // bytes of the piece that reach the output
  } cases[] = {
      {0, 10 * block + 5, 10 * block + 5, CopyResult::copied, 10 * block + 5},
      {1000, 20 * block + 123, 20 * block + 123, CopyResult::copied, 20 * block + 123},
      {1000, 9 * block + 100, 100 * block, CopyResult::ended_early, 9 * block},
      {0, 5 * block, 5 * block + 1, CopyResult::ended_early, 5 * block},
      {1000, 200, 300, CopyResult::ended_early, 0},
      {4000, 3 * block, 0, CopyResult::copied, 0},
  };
  char pattern[] = "/tmp/meldry-copy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = std::string(pattern) + "/";
  auto host = make_host();
  Bytes buffer(9 * block);
  for (const auto& c : cases) {
    const Bytes piece = counting(c.file, static_cast<unsigned>(c.before));
    const Bytes before = counting(c.before, 99);
    {
      std::ofstream out(dir + "piece", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(c.file));
    }
    std::filesystem::remove(dir + "out");
    Bytes seen_restore, seen_test;
    const auto seen_into = [](Bytes& into) {
      return [&into](std::span<const std::byte> data) {
        into.insert(into.end(), data.begin(), data.end());
      };
    };
    {
      auto directory = host->open_directory(dir);
      ASSERT_NE(directory, nullptr);
      auto output = directory->create_aside("out");
      ASSERT_NE(output, nullptr);
      ASSERT_EQ(output->write(before), before.size());
      auto input = host->open_input(dir + "piece");
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->copy(static_cast<std::int64_t>(c.length), output.get(), buffer,
                            seen_into(seen_restore)),
                c.result)
          << c.file;
      auto again = host->open_input(dir + "piece");
      EXPECT_EQ(
          again->copy(static_cast<std::int64_t>(c.length), nullptr, buffer, seen_into(seen_test)),
          c.result)
          << c.file;
      ASSERT_TRUE(output->close());
      ASSERT_EQ(directory->link_new(*output, "out"), NameResult::done);
    }
    Bytes expected = before;
    expected.insert(expected.end(), piece.begin(),
                    piece.begin() + static_cast<std::ptrdiff_t>(c.copied));
    EXPECT_EQ(contents(dir + "out"), expected) << c.file;
    const Bytes copied(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(c.copied));
    EXPECT_EQ(seen_restore, copied) << c.file;
    EXPECT_EQ(seen_test, copied) << c.file;
    struct stat st {};
    ASSERT_EQ(stat((dir + "out").c_str(), &st), 0);
    EXPECT_LT(static_cast<std::size_t>(st.st_blocks) * 512, expected.size() + (1 << 20)) << c.file;
  }
  std::filesystem::remove_all(dir);
}

// While a watch lives, SIGINT, SIGTERM and SIGHUP are remembered instead of
// ending the process; one set to be ignored stays ignored; afterwards the
// handling there was comes back.
TEST(PosixHost, AStopIsRememberedWhileWatchedAndTheHandlingComesBack) {
  auto host = make_host();
  // Known starting points, whatever the test runner was started with.
  constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before[3]{};
  for (int i = 0; i < 3; ++i) {
    struct sigaction start {};
    start.sa_handler = signals[i] == SIGHUP ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(sigaction(signals[i], &start, &before[i]), 0);
  }
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    {
      auto watch = host->watch_for_stop();
      EXPECT_FALSE(watch->stop_asked());
      ASSERT_EQ(raise(signal), 0);
      EXPECT_EQ(watch->stop_asked(), signal != SIGHUP);
    }
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, signal == SIGHUP ? SIG_IGN : SIG_DFL);
  }
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &before[i], nullptr);
}

}  // namespace
}  // namespace meldry
