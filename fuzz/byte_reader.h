// Takes values one after another from a fuzzed input, so that each byte of it
// decides one thing about the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace meldry::fuzzing {

// Reads little-endian values from the front of the input. Once the input is
// used up every value reads as zero, so any input, the empty one too, decodes.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> input) : input_(input) {}

  std::uint8_t byte();
  std::uint32_t bytes(int count);  // `count` bytes, at most 4, little-endian
  bool flag() { return (byte() & 1) != 0; }
  // A value from 0 to `bound` - 1, taken from the fewest bytes that can hold it;
  // 0 when bound is 0.
  std::uint32_t below(std::uint32_t bound);
  // Up to `max_length` characters, preceded by their count.
  std::string text(std::size_t max_length);

 private:
  std::span<const std::uint8_t> input_;
};

}  // namespace meldry::fuzzing
