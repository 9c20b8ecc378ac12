// Loaded into the program under test after libfiu's POSIX preload library, it
// decides which calls of libfiu's failure points fail: the Nth call of one
// point, or each call by a seeded draw, and records every call and failure.
//
// libfiu can fail a point always, once, or with a probability drawn from a
// generator it seeds itself; none of these picks the Nth call or repeats a
// random run, so the decision is left to libfiu's external callback here.
//
// Settings, from the environment:
//   MELDRY_FAULT_POINTS  the failure point names to watch, separated by ','
//   MELDRY_FAULT_NTH     "NAME:N": fail call N (counted from 1) of NAME only
//   MELDRY_FAULT_SIGNAL  "SIGNO": with MELDRY_FAULT_NTH, call N is not failed
//                        but runs right after signal SIGNO is raised, so a
//                        test stops the program at a point of its choosing
//   MELDRY_FAULT_RANDOM  "SEED:PER_MILLION": fail each watched call with that
//                        chance, from a generator started at SEED
//   MELDRY_FAULT_LOG     written at exit: "calls NAME COUNT" for each point,
//                        then "failed NAME N ERRNO" for each failed call
//
// libfiu has no wrappers for the calls that work relative to a directory
// (openat, linkat, renameat, renameat2, unlinkat), which the recreated file
// and the pieces are made, named, renamed and removed with, nor for syncfs,
// which puts a set on the disk; this library adds them as the points
// "meldry/oc/openat", "meldry/dir/linkat", "meldry/dir/renameat",
// "meldry/dir/renameat2", "meldry/dir/unlinkat" and "meldry/sync/syncfs".
#define FIU_ENABLE 1
#include <dlfcn.h>
#include <fcntl.h>
#include <fiu-control.h>
#include <fiu.h>
#include <signal.h>
#include <stdio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Point {
  char name[64];
  unsigned long calls;
  const int* errors;  // what a failed call reports; the first in the Nth mode
  int error_count;
};

struct Failure {
  int point;
  unsigned long call;
  int error;
};

constexpr int max_points = 24;
constexpr int max_failures = 256;

// The errors each kind of call may report, as file systems report them.
constexpr int open_errors[] = {EACCES, ENOENT, EMFILE, ENFILE, EIO, EINTR};
constexpr int transfer_errors[] = {EIO, EINTR, ENOSPC, EDQUOT, EFBIG, EAGAIN};
constexpr int close_errors[] = {EIO, ENOSPC, EDQUOT, EINTR};
constexpr int other_errors[] = {EIO, EPERM, EINTR};
// EPERM and EINVAL are how FAT refuses hard links and renames that never
// replace; EACCES and EPERM how a directory refuses a rename.
constexpr int directory_errors[] = {EIO, EPERM, EACCES, ENOSPC, EINVAL};

Point points[max_points];
int point_count = 0;
Failure failures[max_failures];
int failure_count = 0;
int nth_point = -1;
unsigned long nth_call = 0;
int nth_signal = 0;  // raised at the Nth call instead of failing it
bool random_mode = false;
std::uint64_t random_state = 0;
std::uint64_t per_million = 0;
bool stopped = false;  // set while the log is written, whose calls are not the program's

std::uint64_t next_random() {  // splitmix64
  std::uint64_t z = (random_state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

int find_point(const char* name) {
  for (int i = 0; i < point_count; ++i)
    if (std::strcmp(points[i].name, name) == 0) return i;
  return -1;
}

int decide(const char* name, int*, void** failinfo, unsigned int*) {
  const int index = find_point(name);
  if (stopped || index < 0) return 0;
  Point& point = points[index];
  const unsigned long call = ++point.calls;
  bool fail = false;
  int error = point.errors[0];
  if (random_mode) {
    fail = next_random() % 1000000 < per_million;
    error = point.errors[next_random() % static_cast<std::uint64_t>(point.error_count)];
  } else {
    fail = index == nth_point && call == nth_call;
  }
  if (!fail) return 0;
  if (nth_signal != 0) {
    // libfiu guards against its own recursion, so a handler that writes
    // runs its calls unwatched.
    raise(nth_signal);
    return 0;
  }
  if (failure_count < max_failures) failures[failure_count++] = {index, call, error};
  *failinfo = reinterpret_cast<void*>(static_cast<std::intptr_t>(error));
  return 1;
}

template <std::size_t N>
void set_errors(Point& point, const int (&errors)[N]) {
  point.errors = errors;
  point.error_count = static_cast<int>(N);
}

void add_point(const char* name, std::size_t length) {
  if (point_count == max_points || length == 0 || length >= sizeof points[0].name) return;
  Point& point = points[point_count++];
  std::memcpy(point.name, name, length);
  point.name[length] = '\0';
  if (std::strstr(point.name, "/oc/open"))
    set_errors(point, open_errors);
  else if (std::strstr(point.name, "/oc/close"))
    set_errors(point, close_errors);
  else if (std::strstr(point.name, "/rw/"))
    set_errors(point, transfer_errors);
  else if (std::strstr(point.name, "/dir/"))
    set_errors(point, directory_errors);
  else
    set_errors(point, other_errors);
}

__attribute__((constructor)) void start_plan() {
  const char* watched = std::getenv("MELDRY_FAULT_POINTS");
  if (!watched) return;
  for (const char* at = watched; *at;) {
    const char* end = std::strchr(at, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
    add_point(at, length);
    at += length + (end ? 1 : 0);
  }
  if (const char* nth = std::getenv("MELDRY_FAULT_NTH")) {
    const char* colon = std::strrchr(nth, ':');
    if (colon) {
      const std::string_view name(nth, static_cast<std::size_t>(colon - nth));
      for (int i = 0; i < point_count; ++i)
        if (name == points[i].name) nth_point = i;
      nth_call = std::strtoul(colon + 1, nullptr, 10);
    }
    if (const char* signal_number = std::getenv("MELDRY_FAULT_SIGNAL"))
      nth_signal = std::atoi(signal_number);
  }
  if (const char* random = std::getenv("MELDRY_FAULT_RANDOM")) {
    char* rest = nullptr;
    random_state = std::strtoull(random, &rest, 10);
    if (rest && *rest == ':') {
      per_million = std::strtoull(rest + 1, nullptr, 10);
      random_mode = true;
    }
  }
  fiu_init(0);
  for (int i = 0; i < point_count; ++i) fiu_enable_external(points[i].name, 1, nullptr, 0, decide);
}

__attribute__((destructor)) void write_log() {
  const char* path = std::getenv("MELDRY_FAULT_LOG");
  stopped = true;
  if (!path) return;
  std::FILE* log = std::fopen(path, "w");
  if (!log) return;
  for (int i = 0; i < point_count; ++i)
    std::fprintf(log, "calls %s %lu\n", points[i].name, points[i].calls);
  for (int i = 0; i < failure_count; ++i)
    std::fprintf(log, "failed %s %lu %d\n", points[failures[i].point].name, failures[i].call,
                 failures[i].error);
  std::fclose(log);
}

// The next definition of `name` after this library's: the C library's.
template <typename Function>
Function* real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// True, with errno set, when the plan fails this call of `point`.
bool plan_fails(const char* point) {
  if (!fiu_fail(point)) return false;
  errno = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
  return true;
}

}  // namespace

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (plan_fails("meldry/oc/openat")) return -1;
  static const auto next = real<int(int, const char*, int, ...)>("openat64");
  return next(directory, path, flags, mode);
}

extern "C" int linkat(int from_directory, const char* from, int to_directory, const char* to,
                      int flags) {
  if (plan_fails("meldry/dir/linkat")) return -1;
  static const auto next = real<int(int, const char*, int, const char*, int)>("linkat");
  return next(from_directory, from, to_directory, to, flags);
}

extern "C" int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  if (plan_fails("meldry/dir/renameat")) return -1;
  static const auto next = real<int(int, const char*, int, const char*)>("renameat");
  return next(from_directory, from, to_directory, to);
}

extern "C" int renameat2(int from_directory, const char* from, int to_directory, const char* to,
                         unsigned int flags) {
  if (plan_fails("meldry/dir/renameat2")) return -1;
  static const auto next = real<int(int, const char*, int, const char*, unsigned int)>("renameat2");
  return next(from_directory, from, to_directory, to, flags);
}

extern "C" int unlinkat(int directory, const char* path, int flags) {
  if (plan_fails("meldry/dir/unlinkat")) return -1;
  static const auto next = real<int(int, const char*, int)>("unlinkat");
  return next(directory, path, flags);
}

extern "C" int syncfs(int fd) {
  if (plan_fails("meldry/sync/syncfs")) return -1;
  static const auto next = real<int(int)>("syncfs");
  return next(fd);
}
