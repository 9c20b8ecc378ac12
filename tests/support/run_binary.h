// Runs a built program as a user would, capturing what it prints and its status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace meldry::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // the exit status, or -1 when the program did not exit normally
  int signal = 0;          // the signal that ended the program, if one did
  bool timed_out = false;  // killed for running past the time limit
};

struct RunOptions {
  std::string cwd;                                       // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the caller's
  int umask = -1;                                        // the caller's when negative
  std::vector<int> closed;         // of 0, 1 and 2: left closed when the program starts
  bool stdout_unread = false;      // standard output is a pipe that nobody reads
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it as it is
  int time_limit_ms = 20000;       // then the program is killed
};

// The command that starts `program`, a program of this build: the cross
// build's emulator (CMAKE_CROSSCOMPILING_EMULATOR, such as qemu) followed by
// `program`, or `program` alone in a native build and in a Windows build,
// whose tests already run inside Wine.
std::vector<std::string> command_for(const std::string& program);

// Runs `program` through command_for with `args` and standard input from
// /dev/null, capturing standard output and error unless `options` says
// otherwise. A program that has not ended within the time limit is killed
// with SIGKILL.
RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with all
// it holds when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace meldry::testing
