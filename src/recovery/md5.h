// MD5 (RFC 1321), the hash the recovery data names packets, files and slices by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace meldry {

using Md5Digest = std::array<std::uint8_t, 16>;

// An MD5 computation over data given in any number of parts. Cannot fail.
class Md5 {
 public:
  Md5();
  void update(std::span<const std::byte> data);
  // Adds `count` zero bytes, as a slice that a file ends in is padded.
  void update_zeros(std::uint64_t count);
  // Gives each of `md5s` its own part, parts[n] to md5s[n] (as many parts
  // as computations, none given twice), as update would one after another,
  // but runs the computations side by side where the processor has vector
  // instructions for it.
  static void update_each(std::span<Md5* const> md5s,
                          std::span<const std::span<const std::byte>> parts);
  // The same for computations that lie side by side.
  static void update_each(std::span<Md5> md5s, std::span<const std::span<const std::byte>> parts);
  // The digest of everything given so far; the object must not be used after.
  Md5Digest finish();

 private:
  std::uint32_t state_[4];
  std::array<std::uint8_t, 64> pending_{};
  std::uint64_t length_ = 0;  // bytes given so far
};

Md5Digest md5_of(std::span<const std::byte> data);

}  // namespace meldry
