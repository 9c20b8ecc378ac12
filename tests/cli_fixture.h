// The working directory every end-to-end case of meldry starts from, on every
// host: a set to write, the program run there, and what it leaves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {

// A working directory holding "in", for the set "in/REPORT.*", and an empty
// "out"; the program runs there unless told otherwise.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
  }
  RunResult meldry(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path();
    return run_binary(MELDRY_BINARY, args, options);
  }
  void write(const std::vector<PieceSpec>& pieces) {
    ASSERT_TRUE(write_pieces(dir / "in/REPORT.", pieces));
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(dir / relative); }

  TempDir dir;
  const Bytes original = pattern_bytes(70000);
  std::vector<PieceSpec> three = split(original, {32768, 32769});
};

}  // namespace meldry::testing
