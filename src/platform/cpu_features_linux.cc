// CPU features as the Linux kernel reports them in the auxiliary vector.
#include <sys/auxv.h>

#include "platform/cpu_features.h"

namespace meldry {

bool cpu_has_pmull() {
  constexpr unsigned long hwcap_pmull = 1UL << 4;  // HWCAP_PMULL on arm64
  return (getauxval(AT_HWCAP) & hwcap_pmull) != 0;
}

}  // namespace meldry
