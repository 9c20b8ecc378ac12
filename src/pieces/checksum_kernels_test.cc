// Every accelerated checksum kernel this CPU can run, against the serial form.
#include "pieces/checksum_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pieces/checksum.h"
#include "support/piece_writer.h"

namespace meldry {

// Names the kernel in test output instead of dumping its bytes.
void PrintTo(const CrcKernel& kernel, std::ostream* os) { *os << kernel.name; }

namespace {

using testing::Bytes;

// Runs each test below once per kernel from crc_kernels(). The tests compare the kernel under test
// with crc_update_serial, so the serial form decides what is right.
class Kernel : public ::testing::TestWithParam<CrcKernel> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so a kernel is not called on a CPU that
    // lacks its instructions.
    if (!GetParam().runs_here()) GTEST_SKIP() << GetParam().name << " does not run on this CPU";
  }
  std::int32_t fast(std::int32_t reg, const std::byte* data, std::size_t n) {
    return GetParam().update(reg, data, n);
  }
  // The fixed seed, with a new fixture object for each test, makes registers, lengths and
  // alignments repeat from run to run.
  std::mt19937 random{20261222};
};

TEST_P(Kernel, EveryLengthUpTo4096AtEveryAlignment) {
  // The 64 spare bytes keep the longest read, 4096 bytes from offset 63, inside the buffer.
  const Bytes data = testing::pattern_bytes(4096 + 64, 7);
  for (std::size_t align = 0; align < 64; ++align) {
    const std::byte* start = data.data() + align;
    const auto reg = static_cast<std::int32_t>(random() & 0xFFFF);
    // The serial form, byte by byte, gives the reference for every prefix.
    std::int32_t reference = reg;
    for (std::size_t n = 0; n <= 4096; ++n) {
      ASSERT_EQ(fast(reg, start, n), reference) << "length " << n << " alignment " << align;
      // Extends the reference by one byte for the next length, so the serial work grows with the
      // length and not with its square. The last length needs no successor.
      if (n < 4096) reference = crc_update_serial(reference, start + n, 1);
    }
  }
}

TEST_P(Kernel, RandomLengthsUpToOneMebibyte) {
  const Bytes data = testing::pattern_bytes((1 << 20) + 64, 11);
  for (int i = 0; i < 12; ++i) {
    // Gives 1 to 2^20 bytes; with an offset of at most 63 this stays within the buffer.
    const std::size_t n = random() % (1 << 20) + 1;
    const std::size_t align = random() % 64;
    const auto reg = static_cast<std::int32_t>(random() & 0xFFFF);
    EXPECT_EQ(fast(reg, data.data() + align, n), crc_update_serial(reg, data.data() + align, n))
        << "length " << n << " alignment " << align;
  }
}

TEST_P(Kernel, AnyStartingRegister) {
  const Bytes data = testing::pattern_bytes(1000, 3);
  std::vector<std::int32_t> registers{0, 1, 0x7FFF, 0x8000, 0xFFFF,
                                      // Outside 16 bits the serial form still decides.
                                      0x10000, 0x7FFFFFFF, -1, -0x8000, INT32_MIN};
  for (int i = 0; i < 2000; ++i) registers.push_back(static_cast<std::int32_t>(random() & 0xFFFF));
  for (const std::int32_t reg : registers) {
    // Lengths run from 64 to 963. The lower bound takes non-negative registers past the
    // short-input fallback of the 128-bit kernel, and lengths from 256 up reach the 256-bit folds.
    const std::size_t n = 64 + random() % 900;
    ASSERT_EQ(fast(reg, data.data(), n), crc_update_serial(reg, data.data(), n))
        << "register " << reg << " length " << n;
  }
}

TEST_P(Kernel, RegisterCarriedAcrossAnySplit) {
  const Bytes data = testing::pattern_bytes(4096, 5);
  const std::int32_t whole = crc_update_serial(0x1234, data.data(), data.size());
  // Both ends are included, so an empty first call and an empty second call must each leave the
  // register as it was.
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const std::int32_t first = fast(0x1234, data.data(), split);
    ASSERT_EQ(fast(first, data.data() + split, data.size() - split), whole) << split;
  }
}

TEST_P(Kernel, BlocksOfTheCopyLoop) {
  // Five full blocks and a short sixth of 12345 bytes, with the register carried from one call to
  // the next.
  const Bytes data = testing::pattern_bytes(5 * 32768 + 12345, 9);
  std::int32_t reg = 0;
  for (std::size_t at = 0; at < data.size(); at += 32768)
    reg = fast(reg, data.data() + at, std::min<std::size_t>(32768, data.size() - at));
  EXPECT_EQ(reg, crc_update_serial(0, data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(AllBuiltIn, Kernel,
                         ::testing::ValuesIn(crc_kernels().begin(), crc_kernels().end()),
                         [](const auto& info) { return std::string(info.param.name); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Kernel);

}  // namespace
}  // namespace meldry
