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

// The name of the entry that asks a file system whether it takes `name`:
// the same length in bytes, hidden, and never `name` itself. Its first
// character, however many bytes it takes in UTF-8, becomes '.' ('_' when
// it is a '.') and one '_' for each further byte, so that a file system
// that refuses names which are not UTF-8 judges the probe as it would the
// name. Empty for an empty name.
std::string probe_name(const std::string& name);

// How many names a run tries before it gives up.
inline constexpr int hidden_name_attempts = 100;

}  // namespace meldry
