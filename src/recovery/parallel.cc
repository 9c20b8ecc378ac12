// The threads of in_parallel.
#include "recovery/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace meldry {

void in_parallel(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, std::size_t)>& work) {
  // A count of 0 still gives one part, so `work` runs once, on [0, 0).
  const std::size_t parts = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  std::vector<std::thread> helpers;
  // Neighbouring ranges share a bound: 10 in 3 parts is [0, 3), [3, 6), [6, 10).
  for (std::size_t p = 1; p < parts; ++p)
    helpers.emplace_back(
        [&work, p, parts, count] { work(count * p / parts, count * (p + 1) / parts); });
  work(0, count / parts);
  // The helpers hold `work` by reference, so none may outlive this call.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace meldry
