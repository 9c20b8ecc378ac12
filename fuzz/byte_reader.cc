// Taking values from a fuzzed input.
#include "byte_reader.h"

namespace meldry::fuzzing {

std::uint8_t ByteReader::byte() {
  if (input_.empty()) return 0;
  const std::uint8_t b = input_.front();
  input_ = input_.subspan(1);
  return b;
}

std::uint32_t ByteReader::bytes(int count) {
  std::uint32_t value = 0;
  // Widening to 32 bits first keeps the shift by 24 out of signed int.
  for (int i = 0; i < count && i < 4; ++i) value |= std::uint32_t{byte()} << (8 * i);
  return value;
}

std::uint32_t ByteReader::below(std::uint32_t bound) {
  if (bound == 0) return 0;
  // Bound 256 takes one byte, as 255 >> 8 is 0; bound 257 takes two.
  int count = 1;
  while (count < 4 && (bound - 1) >> (8 * count) != 0) ++count;
  return bytes(count) % bound;
}

std::string ByteReader::text(std::size_t max_length) {
  // Input that runs out midway keeps the drawn length and leaves the rest NUL.
  std::string out(below(static_cast<std::uint32_t>(max_length) + 1), '\0');
  for (auto& c : out) c = static_cast<char>(byte());
  return out;
}

}  // namespace meldry::fuzzing
