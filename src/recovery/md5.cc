// MD5 as RFC 1321 specifies it, one 64-byte block at a time.
#include "recovery/md5.h"

#include <bit>
#include <cstring>

namespace meldry {
namespace {

constexpr std::array<std::uint32_t, 64> sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr std::array<int, 64> shifts = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// One step of a round: a = b + ((a + f(b, c, d) + m + k) <<< shift).
template <typename F>
inline void step(F f, std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::uint32_t m, std::uint32_t k, int shift) {
  a = b + std::rotl(a + f(b, c, d) + m + k, shift);
}

inline std::uint32_t f1(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return d ^ (b & (c ^ d));
}
inline std::uint32_t f2(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return c ^ (d & (b ^ c));
}
inline std::uint32_t f3(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t f4(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// The 64 steps written out, four at a time, so that every word index,
// constant and shift is known when compiling: about twice as fast as a loop
// that works them out.
template <typename F, int round>
inline void four_steps(F f, std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                       const std::array<std::uint32_t, 16>& m, int i) {
  constexpr auto word = [](int n) {
    return round == 0   ? n
           : round == 1 ? (5 * n + 1) % 16
           : round == 2 ? (3 * n + 5) % 16
                        : (7 * n) % 16;
  };
  step(f, a, b, c, d, m[word(i)], sines[i], shifts[i]);
  step(f, d, a, b, c, m[word(i + 1)], sines[i + 1], shifts[i + 1]);
  step(f, c, d, a, b, m[word(i + 2)], sines[i + 2], shifts[i + 2]);
  step(f, b, c, d, a, m[word(i + 3)], sines[i + 3], shifts[i + 3]);
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const std::uint8_t* data) {
  std::array<std::uint32_t, 16> m;
  for (int i = 0; i < 16; ++i) m[i] = load_le32(data + 4 * i);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 16; i += 4) four_steps<decltype(f1)*, 0>(f1, a, b, c, d, m, i);
  for (int i = 16; i < 32; i += 4) four_steps<decltype(f2)*, 1>(f2, a, b, c, d, m, i);
  for (int i = 32; i < 48; i += 4) four_steps<decltype(f3)*, 2>(f3, a, b, c, d, m, i);
  for (int i = 48; i < 64; i += 4) four_steps<decltype(f4)*, 3>(f4, a, b, c, d, m, i);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(std::span<const std::byte> data) {
  auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  std::size_t used = length_ % 64;
  length_ += left;
  if (used) {
    const std::size_t take = std::min(left, 64 - used);
    std::memcpy(pending_.data() + used, p, take);
    p += take;
    left -= take;
    if (used + take < 64) return;
    block(pending_.data());
  }
  for (; left >= 64; p += 64, left -= 64) block(p);
  if (left) std::memcpy(pending_.data(), p, left);
}

void Md5::update_zeros(std::uint64_t count) {
  static constexpr std::array<std::byte, 4096> zeros{};
  while (count) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
    update(std::span(zeros.data(), take));
    count -= take;
  }
}

Md5Digest Md5::finish() {
  const std::uint64_t bits = length_ * 8;
  std::array<std::byte, 72> tail{};
  tail[0] = std::byte{0x80};
  const std::size_t pad = (length_ % 64 < 56 ? 56 : 120) - length_ % 64;
  for (int i = 0; i < 8; ++i) tail[pad + i] = std::byte(bits >> (8 * i));
  update(std::span(tail.data(), pad + 8));
  Md5Digest digest;
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  return digest;
}

Md5Digest md5_of(std::span<const std::byte> data) {
  Md5 md5;
  md5.update(data);
  return md5.finish();
}

}  // namespace meldry
