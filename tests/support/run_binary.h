// Runs a built program as a user would, capturing what it prints and its status.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meldry::testing {

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;
  int status = -1;         // the exit status, or -1 when the program did not exit normally
  int signal = 0;          // the signal that ended the program, if one did (POSIX)
  bool timed_out = false;  // killed for running past the time limit
};

// One answer at a prompt: once `prompt` has appeared in the output (after the
// text the previous answer waited for), `before` runs (it may change what a
// drive holds, say) and then `keys` are written to the program's input.
struct Reply {
  std::string prompt;
  std::function<void()> before;
  std::string keys;
};

struct RunOptions {
  std::string cwd;                                       // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the caller's
  // Standard input: empty with no replies; else a pipe that carries the
  // answers, each once its prompt has appeared, and then ends.
  std::vector<Reply> replies;
  int time_limit_ms = 20000;  // then the program is killed
  // Of 0, 1 and 2: left closed when the program starts (on Windows: that
  // standard handle is none).
  std::vector<int> closed;
  bool stdout_unread = false;  // standard output is a pipe whose reader has gone
  // POSIX only:
  // Standard output is a terminal (a pseudo-terminal in raw mode, so the
  // bytes arrive as written) rather than a file.
  bool terminal = false;
  int umask = -1;                  // the caller's when negative
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1 leaves it as it is
  // The user and group to run as, with no supplementary groups; the
  // caller's when negative. Taking another takes root; that user runs a copy
  // of the program in a fresh directory that every user may enter.
  int user = -1;
  int group = -1;
};

// The command that starts `program`, a program of this build: the cross
// build's emulator (CMAKE_CROSSCOMPILING_EMULATOR, such as qemu) followed by
// `program`, or `program` alone in a native build and in a Windows build,
// whose tests already run inside Wine.
std::vector<std::string> command_for(const std::string& program);

// Runs `program` through command_for with `args`, capturing standard output
// and error unless `options` says otherwise. Strings are UTF-8; on Windows the
// arguments reach the program through a command line quoted so that the C
// runtime parses them back. A program that has not ended within the time
// limit is killed.
RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Options that run a program as a user who may not write what is
// write-protected, with the directory `writable` given to that user. As root
// on POSIX: the user nobody, who is given `writable`. Elsewhere the caller
// already is such a user, or no other can be taken (Wine runs every program
// as its caller, and CI runs the Windows tests once more as an ordinary
// user): the options change nothing then.
RunOptions as_ordinary_user(const std::string& writable);

// Follows a program's output for the host's runner and says when to answer.
class ReplyScript {
 public:
  explicit ReplyScript(const std::vector<Reply>& replies) : replies_(replies) {}
  // Takes the output so far; runs the `before` of each reply now due and returns
  // the keys to write, in order.
  std::string keys_due(std::string_view out);
  bool done() const { return next_ == replies_.size(); }

 private:
  const std::vector<Reply>& replies_;
  std::size_t next_ = 0;
  std::size_t searched_from_ = 0;
};

// The bytes of the file at `path`, where a runner captured a program's output;
// empty when there is no such file.
std::string captured_text(const std::string& path);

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
