// The hidden name under which a recreated file is written before it takes
// its own.
#pragma once

#include <cstdint>
#include <string>

namespace meldry {

// ".meldry-" and 16 lower-case hex digits drawn from `seed` (the process and
// the clock) and `attempt`, so that runs side by side, and the attempts of
// one run, pick different names. Only creating the file exclusively makes a
// name safe; the digits only make a clash unlikely.
std::string hidden_name(std::uint64_t seed, int attempt);

// How many names a run tries before it gives up.
inline constexpr int hidden_name_attempts = 100;

}  // namespace meldry
