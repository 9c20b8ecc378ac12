// The forms of MD5's block function and of CRC-32 built into this program,
// for the choice at run time, the differential tests and the benchmarks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace meldry {

using Md5State = std::uint32_t[4];

// MD5's constants: the sines and shifts of its 64 steps, and the word of the
// block step n of `round` (0 to 3) reads.
inline constexpr std::array<std::uint32_t, 64> md5_sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

inline constexpr std::array<int, 64> md5_shifts = {
    7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
    14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
    4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

template <int round>
constexpr int md5_word(int n) {
  return round == 0   ? n
         : round == 1 ? (5 * n + 1) % 16
         : round == 2 ? (3 * n + 5) % 16
                      : (7 * n) % 16;
}

// MD5's compression of one 64-byte block into `state`.
void md5_compress(Md5State& state, const std::uint8_t* block);

// Compresses `blocks` consecutive 64-byte blocks of each of `lanes` streams
// (at most the kernel's width) into its own state: stream n starts at
// data[n] and goes into state[n].
using Md5LanesFunction = void (*)(Md5State* state, const std::uint8_t* const* data,
                                  std::size_t lanes, std::size_t blocks);

struct Md5LanesKernel {
  std::string_view name;
  Md5LanesFunction compress;  // equals md5_compress on each stream in turn
  std::size_t width;          // the most streams it takes at once
  bool (*runs_here)();        // true when this CPU can run it
};

// Continues a CRC-32 register (the complement of the CRC so far) over
// `count` bytes.
using Crc32Function = std::uint32_t (*)(std::uint32_t crc_register, const std::byte* data,
                                        std::size_t count);

struct Crc32Kernel {
  std::string_view name;
  Crc32Function update;  // equals crc32_table_kernel's on every input
  bool (*runs_here)();   // true when this CPU can run it
};

// The kernels of this build, fastest first; the last of each is the
// portable one, which runs on every processor.
std::span<const Md5LanesKernel> md5_lanes_kernels();
std::span<const Crc32Kernel> crc32_kernels();

// The portable kernels: one stream after another, and slice-by-8 tables.
extern const Md5LanesKernel md5_serial_kernel;
extern const Crc32Kernel crc32_table_kernel;

// The fastest kernels that run here.
const Md5LanesKernel& md5_lanes_kernel();
const Crc32Kernel& crc32_kernel();

}  // namespace meldry
