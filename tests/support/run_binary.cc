// Running the built program in a child process.
#include "support/run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "exec_prefix.h"

namespace meldry::testing {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Waits for `child` for up to `limit_ms`, then kills it. Returns its wait
// status; `timed_out` tells whether it had to be killed.
int wait_with_limit(pid_t child, int limit_ms, bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  long pause_ns = 100'000;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    const struct timespec pause { 0, pause_ns };
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 20'000'000L);
  }
  timed_out = true;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

std::vector<std::string> command_for(const std::string& program) {
  std::vector<std::string> command{MELDRY_EXEC_PREFIX};
  command.push_back(program);
  return command;
}

RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";
  std::vector<std::string> command = command_for(program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (options.stdout_unread) {
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      close(ends[0]);
      dup2(ends[1], 1);
      close(ends[1]);
    }
    for (const int fd : options.closed) close(fd);
    // A shell starts programs with these signals at their default actions.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (options.file_size_limit >= 0) {
      const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
      const struct rlimit fsize { limit, limit };
      if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(126);
    }
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  RunResult result;
  if (child > 0) {
    const int status = wait_with_limit(child, options.time_limit_ms, result.timed_out);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "meldry-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace meldry::testing
