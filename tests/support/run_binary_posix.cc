// Running the built program in a child process on POSIX: fork and exec,
// output captured in files that are followed while the program runs.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "exec_prefix.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

// Writes all of `keys`; a program that has gone is no longer asked anything.
void send(int fd, const std::string& keys) {
  for (std::size_t done = 0; done < keys.size();) {
    const ssize_t n = write(fd, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits for `child` for up to `limit_ms`, then kills it, and meanwhile gives
// `script`'s answers to `to_child` as the output in `out_path` calls for them.
// Returns its wait status; `timed_out` tells whether it had to be killed.
int wait_with_limit(pid_t child, int limit_ms, bool& timed_out, ReplyScript& script, int to_child,
                    const std::string& out_path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  long pause_ns = 100'000;
  int status = 0;
  for (;;) {
    if (to_child >= 0) {
      send(to_child, script.keys_due(captured_text(out_path)));
      if (script.done()) close(to_child), to_child = -1;
    }
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    const struct timespec pause { 0, pause_ns };
    nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, 20'000'000L);
  }
  if (to_child >= 0) close(to_child);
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
  // Another user may be unable to reach the program where it was built (a
  // clone in a directory only its owner may enter), so that user runs a copy
  // in a directory open to all.
  std::optional<TempDir> reachable;
  std::string started = program;
  if (options.user >= 0) {
    namespace fs = std::filesystem;
    reachable.emplace();
    const fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
    started = *reachable / fs::path(program).filename().string();
    std::error_code error;
    fs::permissions(reachable->path(), open_to_all, error);
    if (!error) fs::copy_file(program, started, error);
    if (!error) fs::permissions(started, open_to_all, error);
    if (error) return {};
  }
  std::vector<std::string> command = command_for(started);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  int answers[2] = {-1, -1};
  if (!options.replies.empty() && pipe2(answers, O_CLOEXEC) != 0) return {};
  int terminal[2] = {-1, -1};  // the pseudo-terminal's master and slave
  if (options.terminal) {
    struct termios raw {};
    if (openpty(&terminal[0], &terminal[1], nullptr, nullptr, nullptr) != 0) return {};
    tcgetattr(terminal[1], &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal[1], TCSANOW, &raw);
  }
  const pid_t child = fork();
  if (child == 0) {
    const int in = options.replies.empty() ? open("/dev/null", O_RDONLY) : dup(answers[0]);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    if (options.terminal) {
      dup2(terminal[1], 1);
      close(terminal[0]);
      close(terminal[1]);
    }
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
    if (options.group >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.group)) != 0))
      _exit(126);
    if (options.user >= 0 && setuid(static_cast<uid_t>(options.user)) != 0) _exit(126);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (answers[0] >= 0) close(answers[0]);
  // The terminal is read while the program runs, so it never waits for room;
  // the read ends once the program's end of it is closed.
  std::string on_terminal;
  std::thread terminal_reader;
  if (options.terminal) {
    close(terminal[1]);
    terminal_reader = std::thread([&on_terminal, master = terminal[0]] {
      char block[4096];
      for (ssize_t n; (n = read(master, block, sizeof block)) > 0;)
        on_terminal.append(block, static_cast<std::size_t>(n));
    });
  }
  // An answer to a program that has ended must not end this one.
  if (answers[1] >= 0) signal(SIGPIPE, SIG_IGN);
  RunResult result;
  ReplyScript script(options.replies);
  if (child > 0) {
    const int status = wait_with_limit(child, options.time_limit_ms, result.timed_out, script,
                                       answers[1], out_path);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (status != -1 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  } else if (answers[1] >= 0) {
    close(answers[1]);
  }
  result.out = captured_text(out_path);
  if (options.terminal) {
    terminal_reader.join();
    close(terminal[0]);
    result.out = on_terminal;
  }
  result.err = captured_text(err_path);
  return result;
}

RunOptions as_ordinary_user(const std::string& writable) {
  RunOptions options;
  if (geteuid() != 0) return options;
  constexpr int nobody = 65534;
  if (chown(writable.c_str(), nobody, nobody) != 0) {
    // Nobody may not write there then: the case fails rather than pass as root.
  }
  options.user = options.group = nobody;
  return options;
}

}  // namespace meldry::testing
