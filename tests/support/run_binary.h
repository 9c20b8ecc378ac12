// Runs a built program as a user would, capturing what it prints and its status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace meldry::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

struct RunOptions {
  std::string cwd;                                       // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the caller's
  int umask = -1;                                        // the caller's when negative
};

// Runs `program` with `args` and standard input from /dev/null.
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
