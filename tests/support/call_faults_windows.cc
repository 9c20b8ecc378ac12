// Host calls made to fail on Windows: nowhere. A close or FlushFileBuffers
// fails only on a disk that reports an error, and under Wine the POSIX calls
// beneath them are made by Wine's own code, which the test cannot tell when
// to fail; a failing disk (a device mapper's error target) takes root.
#include "support/call_faults.h"

namespace meldry::testing {

namespace {
const char* const no_faults =
    "a Windows close or flush fails only on a disk that reports an error, and under "
    "Wine the POSIX calls beneath them are Wine's own, which the test cannot time";
}  // namespace

std::string fault_preload(std::string& why_not) {
  why_not = no_faults;
  return {};
}

bool calls_can_fail() { return false; }

bool fail_next(FailingCall, int) { return false; }

void heal_calls() {}

Rerun rerun_under_faults() { return {false, false, no_faults}; }

}  // namespace meldry::testing
