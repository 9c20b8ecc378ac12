// Host calls of this test program itself made to fail for a moment, as a
// broken or full disk makes them fail, without a seam in the code under test.
//
// On POSIX the calls go through libfiu's preload library and the fault plan's
// wrappers, which a program takes only when it starts: a test that needs them
// runs once more, alone, in a child of this program started under them. Under
// Wine the calls are Windows calls that no such library reaches.
#pragma once

#include <string>

namespace meldry::testing {

// The host calls a test can make fail.
enum class FailingCall {
  close,   // the close of a file (POSIX close)
  flush,   // a file, directory or file system put on the disk (fsync, fdatasync, syncfs)
  rename,  // a rename within a directory (POSIX renameat and renameat2)
};

// The LD_PRELOAD that loads the fault library and the fault plan into a
// program of this build, behind the sanitizer runtime where the build has
// one. Empty when they cannot be loaded here, and `why_not` says why.
std::string fault_preload(std::string& why_not);

// True when this process runs under the fault library: fail_next works.
bool calls_can_fail();
// The next call of `call` fails with the errno value `error`; the calls after
// it succeed. False when this process does not run under the fault library.
bool fail_next(FailingCall call, int error);
// No call fails any more.
void heal_calls();

// How the current test ran again in a child of this program.
struct Rerun {
  bool ran = false;     // false: it cannot run under the fault library here
  bool passed = false;  // the child ran it and it passed
  std::string said;     // why it did not run, or what the child printed
};
// Runs the current test once more, alone, in a new process of this program
// under the fault library, and waits for its verdict.
Rerun rerun_under_faults();

}  // namespace meldry::testing
