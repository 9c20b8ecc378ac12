// MD5 as RFC 1321 specifies it, one 64-byte block at a time, and several
// computations side by side.
#include "recovery/md5.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "recovery/hash_kernels.h"

namespace meldry {
namespace {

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
  constexpr auto word = md5_word<round>;
  step(f, a, b, c, d, m[word(i)], md5_sines[i], md5_shifts[i]);
  step(f, d, a, b, c, m[word(i + 1)], md5_sines[i + 1], md5_shifts[i + 1]);
  step(f, c, d, a, b, m[word(i + 2)], md5_sines[i + 2], md5_shifts[i + 2]);
  step(f, b, c, d, a, m[word(i + 3)], md5_sines[i + 3], md5_shifts[i + 3]);
}

void serial_compress(Md5State* state, const std::uint8_t* const* data, std::size_t lanes,
                     std::size_t blocks) {
  for (std::size_t n = 0; n < lanes; ++n)
    for (std::size_t b = 0; b < blocks; ++b) md5_compress(state[n], data[n] + 64 * b);
}

bool always() { return true; }

}  // namespace

const Md5LanesKernel md5_serial_kernel = {"serial", serial_compress, 1, always};

void md5_compress(Md5State& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 16> m;
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 16; i += 4) four_steps<decltype(f1)*, 0>(f1, a, b, c, d, m, i);
  for (int i = 16; i < 32; i += 4) four_steps<decltype(f2)*, 1>(f2, a, b, c, d, m, i);
  for (int i = 32; i < 48; i += 4) four_steps<decltype(f3)*, 2>(f3, a, b, c, d, m, i);
  for (int i = 48; i < 64; i += 4) four_steps<decltype(f4)*, 3>(f4, a, b, c, d, m, i);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

const Md5LanesKernel& md5_lanes_kernel() {
  for (const Md5LanesKernel& kernel : md5_lanes_kernels())
    if (kernel.runs_here()) return kernel;
  return md5_serial_kernel;
}

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::update(std::span<const std::byte> data) {
  // An empty span may hold no pointer, which memcpy must not be given.
  if (data.empty()) return;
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
    md5_compress(state_, pending_.data());
  }
  for (; left >= 64; p += 64, left -= 64) md5_compress(state_, p);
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

namespace {

// The fastest kernel that runs here with at least half its lanes busy: a
// lane left idle costs as much as a busy one. The serial one always is.
const Md5LanesKernel& kernel_for(std::size_t lanes) {
  for (const Md5LanesKernel& kernel : md5_lanes_kernels())
    if (kernel.runs_here() && 2 * lanes >= kernel.width) return kernel;
  return md5_serial_kernel;
}

}  // namespace

void Md5::update_each(std::span<Md5> md5s, std::span<const std::span<const std::byte>> parts) {
  std::vector<Md5*> each(md5s.size());
  for (std::size_t n = 0; n < md5s.size(); ++n) each[n] = &md5s[n];
  update_each(each, parts);
}

void Md5::update_each(std::span<Md5* const> md5s,
                      std::span<const std::span<const std::byte>> parts) {
  const std::size_t widest = md5_lanes_kernel().width;
  for (std::size_t first = 0; first < md5s.size(); first += widest) {
    const std::size_t lanes = std::min(widest, md5s.size() - first);
    // Each lane's pending bytes are topped up to a block first; then the
    // lanes' whole blocks go through the kernel together, as many as the
    // shortest has, until none is left; what is left of each is pending.
    std::vector<Md5*> lane(lanes);
    std::vector<std::span<const std::byte>> rest(lanes);
    for (std::size_t n = 0; n < lanes; ++n) {
      lane[n] = md5s[first + n];
      rest[n] = parts[first + n];
      const std::size_t used = lane[n]->length_ % 64;
      if (used == 0) continue;
      const std::size_t take = std::min(rest[n].size(), 64 - used);
      lane[n]->update(rest[n].first(take));
      rest[n] = rest[n].subspan(take);
    }
    for (;;) {
      std::vector<const std::uint8_t*> data;
      std::vector<std::size_t> active;
      std::size_t blocks = SIZE_MAX;
      for (std::size_t n = 0; n < lanes; ++n)
        if (rest[n].size() >= 64) {
          active.push_back(n);
          blocks = std::min(blocks, rest[n].size() / 64);
        }
      if (active.empty()) break;
      // Not a vector: an array type is no element for every library's vector.
      const auto state = std::make_unique<Md5State[]>(active.size());
      for (std::size_t a = 0; a < active.size(); ++a) {
        std::memcpy(state[a], lane[active[a]]->state_, sizeof(Md5State));
        data.push_back(reinterpret_cast<const std::uint8_t*>(rest[active[a]].data()));
      }
      kernel_for(active.size()).compress(state.get(), data.data(), active.size(), blocks);
      for (std::size_t a = 0; a < active.size(); ++a) {
        Md5& md5 = *lane[active[a]];
        std::memcpy(md5.state_, state[a], sizeof(Md5State));
        md5.length_ += 64 * blocks;
        rest[active[a]] = rest[active[a]].subspan(64 * blocks);
      }
    }
    for (std::size_t n = 0; n < lanes; ++n) lane[n]->update(rest[n]);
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
