// The working directory every end-to-end case of meldry and quarn starts
// from, on every host: a set to write, the programs run there, and what they
// leave.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {

// A working directory holding "in", for the set "in/REPORT.*" or a file to
// cut, and an empty "out"; the programs run there unless told otherwise.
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
  RunResult quarn(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path();
    return run_binary(QUARN_BINARY, args, options);
  }
  void write(const std::vector<PieceSpec>& pieces) {
    ASSERT_TRUE(write_pieces(dir / "in/REPORT.", pieces));
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(dir / relative); }
  // The names in the directory `relative`, in UTF-8, sorted.
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(dir / relative))) {
      const std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The 16-bit field at `offset` of the header of the piece at `relative`.
  std::uint16_t header_field(const std::string& relative, std::size_t offset) const {
    const auto bytes = read_file(dir / relative);
    return static_cast<std::uint16_t>(std::to_integer<int>((*bytes)[offset]) |
                                      std::to_integer<int>((*bytes)[offset + 1]) << 8);
  }

  TempDir dir;
  const Bytes original = pattern_bytes(70000);
  std::vector<PieceSpec> three = split(original, {32768, 32769});
};

}  // namespace meldry::testing
