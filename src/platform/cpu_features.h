// What the processor offers beyond its baseline, where only the OS can tell.
#pragma once

namespace meldry {

// True when this ARM64 CPU has the 64-bit polynomial multiply (PMULL).
bool cpu_has_pmull();

}  // namespace meldry
