// Loaded into the program under test, a hostile neighbour that changes the
// output directory right before the program first creates a file, as a
// process racing it could. MELDRY_NEIGHBOUR says what it does, its words
// separated by tabs:
//   "link\tFROM\tTO"  TO becomes a hard link to FROM
//   "swap\tDIR\tTO"   DIR is moved aside to DIR.old and becomes a symbolic
//                     link to TO
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

bool acted = false;

void act() {
  acted = true;
  const char* plan = std::getenv("MELDRY_NEIGHBOUR");
  if (!plan) return;
  const std::string words(plan);
  const auto first = words.find('\t');
  const auto second = words.find('\t', first + 1);
  if (first == std::string::npos || second == std::string::npos) return;
  const std::string verb = words.substr(0, first);
  const std::string from = words.substr(first + 1, second - first - 1);
  const std::string to = words.substr(second + 1);
  if (verb == "link") {
    link(from.c_str(), to.c_str());
  } else if (verb == "swap") {
    rename(from.c_str(), (from + ".old").c_str());
    symlink(to.c_str(), from.c_str());
  }
}

bool creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Acts before the program's first create, and returns the call's mode
// argument, which it has only when it may create a file.
mode_t before_open(int flags, va_list args) {
  if (!creates(flags)) return 0;
  if (!acted) act();
  return va_arg(args, mode_t);
}

}  // namespace

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = before_open(flags, args);
  va_end(args);
  static const auto next =
      reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open64"));
  return next(path, flags, mode);
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = before_open(flags, args);
  va_end(args);
  static const auto next =
      reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat64"));
  return next(directory, path, flags, mode);
}
