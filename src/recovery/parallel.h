// Work cut into ranges and run on threads of their own, for the passes over
// the recovery data that both programs make.
#pragma once

#include <cstddef>
#include <functional>

namespace meldry {

// Runs work(first, last) over [0, count) cut into up to `threads` ranges,
// all but the first on threads of their own, and waits for all of them.
void in_parallel(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace meldry
