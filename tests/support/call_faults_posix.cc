// Host calls made to fail on POSIX: libfiu's failure points, enabled by name
// in a child of the test program started under libfiu's POSIX preload library
// and the fault plan, which adds the calls relative to a directory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/call_faults.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

// Set in the child, which must find the library loaded rather than start
// another child.
const char* const child_mark = "MELDRY_CALL_FAULTS";

#ifdef __SANITIZE_ADDRESS__
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// libfiu's control calls, found in the process when the preload library
// brought libfiu in; the test program does not link it.
struct Fiu {
  int (*init)(unsigned int flags);
  int (*enable)(const char* name, int failnum, void* failinfo, unsigned int flags);
  int (*disable)(const char* name);
};
constexpr unsigned int fiu_onetime = 1;  // FIU_ONETIME of fiu-control.h

const Fiu* fiu() {
  static const Fiu found = [] {
    Fiu f{};
    f.init = reinterpret_cast<decltype(f.init)>(dlsym(RTLD_DEFAULT, "fiu_init"));
    f.enable = reinterpret_cast<decltype(f.enable)>(dlsym(RTLD_DEFAULT, "fiu_enable"));
    f.disable = reinterpret_cast<decltype(f.disable)>(dlsym(RTLD_DEFAULT, "fiu_disable"));
    if (f.init && f.enable && f.disable && f.init(0) != 0) f = Fiu{};
    return f;
  }();
  return found.enable && found.disable ? &found : nullptr;
}

// The failure points of each call: libfiu's own, and the fault plan's.
std::vector<const char*> points_of(FailingCall call) {
  switch (call) {
    case FailingCall::close:
      return {"posix/io/oc/close"};
    case FailingCall::flush:
      return {"posix/io/sync/fsync", "posix/io/sync/fdatasync", "meldry/sync/syncfs"};
    case FailingCall::rename:
      return {"meldry/dir/renameat", "meldry/dir/renameat2"};
  }
  return {};
}

}  // namespace

std::string fault_preload(std::string& why_not) {
  namespace fs = std::filesystem;
  if (std::string(FAULT_PLAN).empty() || !fs::exists(FIU_POSIX_PRELOAD) ||
      !fs::exists(FAULT_PLAN)) {
    why_not =
        "libfiu's POSIX preload library is not installed "
        "(Debian packages fiu-utils and libfiu-dev)";
    return {};
  }
  if (sanitized && std::string(SANITIZER_RUNTIME).empty()) {
    why_not =
        "the sanitizer runtime, which must be preloaded before libfiu's "
        "library, was not found for this compiler";
    return {};
  }
  return std::string(sanitized ? SANITIZER_RUNTIME " " : "") + FIU_POSIX_PRELOAD + " " + FAULT_PLAN;
}

bool calls_can_fail() { return fiu() != nullptr; }

bool fail_next(FailingCall call, int error) {
  const Fiu* const f = fiu();
  if (!f) return false;
  // The error travels as libfiu's failure information, which its wrappers
  // and the fault plan's give errno.
  void* const info = reinterpret_cast<void*>(static_cast<std::intptr_t>(error));
  bool enabled = true;
  for (const char* point : points_of(call))
    enabled = f->enable(point, 1, info, fiu_onetime) == 0 && enabled;
  return enabled;
}

void heal_calls() {
  const Fiu* const f = fiu();
  if (!f) return;
  for (const FailingCall call : {FailingCall::close, FailingCall::flush, FailingCall::rename})
    for (const char* point : points_of(call)) f->disable(point);
}

Rerun rerun_under_faults() {
  Rerun rerun;
  if (std::getenv(child_mark)) {
    rerun.ran = true;
    rerun.said = "the child was started under the fault library, which did not load";
    return rerun;
  }
  const std::string preload = fault_preload(rerun.said);
  if (preload.empty()) return rerun;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  RunOptions options;
  // The child writes no report of its own over the parent's.
  options.env = {{"LD_PRELOAD", preload}, {child_mark, "1"}, {"GTEST_OUTPUT", ""}};
  // A bound against a child that hangs, far beyond what one test takes.
  options.time_limit_ms = 300000;
  const RunResult result = run_binary(std::filesystem::read_symlink("/proc/self/exe"),
                                      {"--gtest_filter=" + name}, options);
  rerun.said = result.out + result.err;
  if (result.out.find("[  SKIPPED ] " + name) != std::string::npos) return rerun;
  rerun.ran = true;
  rerun.passed = result.status == 0 && result.out.find("[       OK ] " + name) != std::string::npos;
  return rerun;
}

}  // namespace meldry::testing
