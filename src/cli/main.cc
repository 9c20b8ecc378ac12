// The program's entry point on POSIX hosts (Windows: cli/main_windows.cc).
#include <string>
#include <vector>

#include "cli/entry.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const auto host = meldry::make_host();  // first, before anything can open a file
  const std::vector<std::string> args(argv + 1, argv + argc);
  return meldry::run_program(*host, args);
}
