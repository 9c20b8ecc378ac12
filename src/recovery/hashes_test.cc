// MD5 and CRC-32 against the published vectors, against Python's hashlib
// and zlib on generated data of lengths around MD5's block edges, and every
// kernel that runs here against the portable one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recovery/crc32.h"
#include "recovery/hash_kernels.h"
#include "recovery/md5.h"

namespace meldry {
namespace {

std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> out;
  for (char c : text) out.push_back(std::byte(c));
  return out;
}

// The generator the expected values below were made with in Python:
// x = (x * 1103515245 + 12345) mod 2^32, each byte the top 8 bits of x.
std::vector<std::byte> generated(std::size_t n, std::uint32_t seed) {
  std::vector<std::byte> out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = std::byte(seed >> 24);
  }
  return out;
}

std::string hex(const Md5Digest& d) {
  std::string s;
  // Two hex digits and the null that snprintf adds.
  char two[3];
  for (auto b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

TEST(Md5, Rfc1321Vectors) {
  const struct {
    std::string_view text, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(md5_of(bytes_of(c.text))), c.digest) << c.text;
}

// The lengths sit around MD5's padding, which adds one byte and an 8-byte length: 55 bytes still
// fit one block with it, 56 need a second. 64 fills a block exactly and 65 runs one byte into the
// next.
const struct Generated {
  std::size_t length;
  std::uint32_t seed;
  std::string_view md5;  // hashlib.md5
  std::uint32_t crc;     // zlib.crc32
} generated_cases[] = {
    {1, 1, "7fc56270e7a70fa81a5935b72eacbe29", 0xD3D99E8Bu},
    {55, 2, "230beae89a3b66f0614dfeb91da93054", 0xA5286E05u},
    {56, 3, "bc4aa9692eb03671a1018788c14e9738", 0x02E92358u},
    {63, 4, "da1021f9e1ba8302eb754b8b81e3e39b", 0xA2E667F2u},
    {64, 5, "b8bdce8fd4cda62d3c1389749c099d8e", 0xA16500BFu},
    {65, 6, "891d59f4b90b7aafa34e5c848a7e6892", 0xF7FE32EEu},
    {1000, 7, "648f0d8429c88b53ca7a2bfc2e585eb0", 0xCFCA098Fu},
    {100003, 8, "47df64100fc41cf08542af01e2d2b5ac", 0x5FEAA79Du},
};

TEST(Md5, MatchesPythonInWholeAndInUnevenParts) {
  for (const auto& c : generated_cases) {
    const auto data = generated(c.length, c.seed);
    EXPECT_EQ(hex(md5_of(data)), c.md5) << c.length;
    Md5 parts;
    // The steps run 1, 4, 13, 40, 24, 73, 26 and so on, from 1 to 97 at most, so parts fall short
    // of a 64-byte block, cross its edge and exceed it. The last part is cut to what is left.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 97 + 1)
      parts.update(std::span(data).subspan(at, std::min(step, data.size() - at)));
    EXPECT_EQ(hex(parts.finish()), c.md5) << c.length;
  }
}

TEST(Md5, ZerosAreZeroBytes) {
  Md5 padded;
  padded.update(bytes_of("abc"));
  padded.update_zeros(5000);
  auto expected = bytes_of("abc");
  // resize fills the added 5000 bytes with zeros. The run starts 3 bytes into a block, so it
  // cannot be handled as whole blocks alone.
  expected.resize(5003);
  EXPECT_EQ(padded.finish(), md5_of(expected));
}

TEST(Md5, UpdateEachEqualsUpdatesOneAfterAnother) {
  // More computations than any kernel's width, of every length above, each
  // started with a part of its own length so the lanes stand at different
  // points of a block, and one given nothing.
  std::vector<std::vector<std::byte>> data;
  // Eight cases give 17 computations, one more than the sixteen streams the widest x86 kernel
  // takes. The vector gets its full size here because `lanes` keeps pointers into it, which growth
  // would leave dangling.
  std::vector<Md5> md5s(2 * std::size(generated_cases) + 1);
  std::vector<Md5*> lanes;
  std::vector<std::span<const std::byte>> parts;
  for (std::size_t n = 0; n < md5s.size(); ++n) {
    const auto& c = generated_cases[n % std::size(generated_cases)];
    data.push_back(generated(c.length, c.seed));
  }
  for (std::size_t n = 0; n < md5s.size(); ++n) {
    // The heads are none, one fifth or two fifths of the data, by n % 3: for n = 4 that is 64 / 5
    // = 12 bytes, for n = 5 it is 130 / 5 = 26. The last computation takes all its data here,
    // which leaves it an empty part.
    const std::size_t head = n == md5s.size() - 1 ? data[n].size() : n % 3 * data[n].size() / 5;
    md5s[n].update(std::span(data[n]).first(head));
    lanes.push_back(&md5s[n]);
    parts.push_back(std::span(data[n]).subspan(head));
  }
  Md5::update_each(lanes, parts);
  for (std::size_t n = 0; n < md5s.size(); ++n)
    EXPECT_EQ(hex(md5s[n].finish()), generated_cases[n % std::size(generated_cases)].md5) << n;
}

TEST(Md5, EveryLanesKernelEqualsTheBlockFunction) {
  constexpr std::size_t blocks = 3;
  for (const Md5LanesKernel& kernel : md5_lanes_kernels()) {
    if (!kernel.runs_here()) continue;
    // Every number of lanes up to the width is tried, so kernels also run with lanes unfilled and
    // must leave the streams in use unaffected by them.
    for (std::size_t lanes = 1; lanes <= kernel.width; ++lanes) {
      std::vector<std::vector<std::byte>> data;
      std::vector<const std::uint8_t*> starts;
      std::vector<Md5State> got(lanes), expected(lanes);
      for (std::size_t n = 0; n < lanes; ++n) {
        data.push_back(generated(64 * blocks, static_cast<std::uint32_t>(n + 1)));
        starts.push_back(reinterpret_cast<const std::uint8_t*>(data[n].data()));
        // Each lane starts from a state of its own, such as 0x03030303 for word 2 of lane 1, and
        // has its own data, so results stored in the wrong lane show up.
        for (std::uint32_t w = 0; w < 4; ++w) got[n][w] = expected[n][w] = 0x01010101u * (n + w);
        // The reference takes one block at a time and carries the state on, so a kernel must also
        // chain its blocks and step through the data properly.
        for (std::size_t b = 0; b < blocks; ++b) md5_compress(expected[n], starts[n] + 64 * b);
      }
      kernel.compress(got.data(), starts.data(), lanes, blocks);
      for (std::size_t n = 0; n < lanes; ++n)
        for (int w = 0; w < 4; ++w)
          ASSERT_EQ(got[n][w], expected[n][w]) << kernel.name << " of " << lanes << " lane " << n;
    }
  }
}

TEST(Crc32, EveryKernelEqualsTheTables) {
  const auto data = generated(100003, 9);
  for (const Crc32Kernel& kernel : crc32_kernels()) {
    if (!kernel.runs_here()) continue;
    // These are raw registers handed straight to the kernels, without the complement crc32_update
    // applies; 0xFFFFFFFF is where a new CRC begins.
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      // The sizes reach each path of the folding kernel: below 64 it hands over to the tables, 80
      // adds one 16-byte fold, 127 adds three and leaves 15 bytes for the tables, and 128 takes
      // one 64-byte fold.
      for (const std::size_t size : {0u, 1u, 16u, 63u, 64u, 65u, 80u, 127u, 128u, 1000u, 100003u}) {
        ASSERT_EQ(kernel.update(start, data.data(), size),
                  crc32_table_kernel.update(start, data.data(), size))
            << kernel.name << " from " << start << " size " << size;
      }
    }
  }
}

TEST(Crc32, ZlibVectors) {
  EXPECT_EQ(crc32_update(0, {}), 0u);
  EXPECT_EQ(crc32_update(0, bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, bytes_of("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Crc32, MatchesPythonInWholeAndContinued) {
  for (const auto& c : generated_cases) {
    const auto data = generated(c.length, c.seed);
    EXPECT_EQ(crc32_update(0, data), c.crc) << c.length;
    // The extra 1 makes the halves uneven for even lengths: 64 splits into 33 and 31. A length of
    // 1 goes wholly into the first part, so the second call continues over nothing and must keep
    // the value.
    const std::size_t half = data.size() / 2 + 1;
    const auto first = std::span(data).first(std::min(half, data.size()));
    EXPECT_EQ(crc32_update(crc32_update(0, first), std::span(data).subspan(first.size())), c.crc);
  }
}

}  // namespace
}  // namespace meldry
