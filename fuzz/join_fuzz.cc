// Feeds arbitrary bytes to the join pass as a piece set on the in-memory host,
// restoring and testing, so that no input can crash it or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using meldry::testing::Bytes;
  // The first byte says how many pieces the rest is cut into; the cuts are even.
  const std::size_t count = size == 0 ? 1 : data[0] % 4 + 1;
  const std::uint8_t* rest = size == 0 ? data : data + 1;
  const std::size_t rest_size = size == 0 ? 0 : size - 1;
  for (const char* option : {"", "-t"}) {
    meldry::testing::FakeHost host;
    host.drive = count > 2 ? meldry::DriveClass::removable : meldry::DriveClass::fixed;
    host.press("xq");
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t from = rest_size * i / count;
      const std::size_t to = rest_size * (i + 1) / count;
      Bytes piece(to - from);
      for (std::size_t j = from; j < to; ++j) piece[j - from] = std::byte(rest[j]);
      host.add("in/R." + std::to_string(i), std::move(piece));
    }
    std::vector<std::string> args{"in/R.0", "out"};
    if (*option) args.insert(args.begin(), option);
    meldry::run_program(host, args);
  }
  return 0;
}
