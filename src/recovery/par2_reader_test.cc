// The reader on recovery files made by the tests' writer, whole and broken
// in the ways damaged or hostile files are: each bad packet is skipped alone.
#include "recovery/par2_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/par2_writer.h"

namespace meldry {
namespace {

using testing::append;
using testing::Bytes;
using testing::par2_packet;
using testing::Par2Writer;

constexpr std::string_view main_type("PAR 2.0\0Main", 12);
constexpr std::string_view hashes_type("PAR 2.0\0IFSC", 12);
constexpr std::string_view slice_type("PAR 2.0\0RecvSlic", 16);

Par2Writer writer() {
  return Par2Writer(
      {{"REPORT.0", testing::pattern_bytes(300, 1)}, {"REPORT.1", testing::pattern_bytes(130, 2)}},
      64);
}

std::optional<RecoverySet> read_all(const std::vector<Bytes>& files) {
  Par2Reader reader;
  for (std::size_t i = 0; i < files.size(); ++i) {
    MemorySource source(files[i]);
    reader.read(source, "file" + std::to_string(i));
  }
  return reader.finish();
}

Bytes main_with(std::uint64_t slice_size, const Par2Writer& w) {
  Bytes body = w.main_body();
  for (int i = 0; i < 8; ++i) body[i] = std::byte(slice_size >> (8 * i));
  return par2_packet(w.set_id(), main_type, body);
}

TEST(Par2Reader, ReadsTheSetItsFilesAndItsSlices) {
  const Par2Writer w = writer();
  const auto set = read_all({w.index(), w.volume({0, 1, 2})});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->slice_size, 64u);
  ASSERT_EQ(set->files.size(), 2u);
  EXPECT_EQ(set->slice_count, 5u + 3u);
  std::uint32_t first = 0;
  for (const RecoveryFile& f : set->files) {
    EXPECT_EQ(f.first_slice, first);
    EXPECT_EQ(f.slices.size(), f.name == "REPORT.0" ? 5u : 3u);
    first += static_cast<std::uint32_t>(f.slices.size());
  }
  ASSERT_EQ(set->recovery.size(), 3u);
  EXPECT_EQ(set->recovery[2].exponent, 2u);
  EXPECT_EQ(set->recovery[2].volume, 1u);
  EXPECT_EQ(set->creator, "meldry tests");
}

TEST(Par2Reader, BadPacketsAreSkippedOneByOne) {
  const Par2Writer w = writer();
  const Bytes index = w.index();
  Bytes flipped = index;
  flipped[80] ^= std::byte{1};  // inside the first (Main) packet's body
  Bytes odd_length = par2_packet(w.set_id(), main_type, w.main_body());
  odd_length[8] = std::byte{0x4E};  // a length that is no multiple of 4
  Bytes huge = par2_packet(w.set_id(), main_type, w.main_body());
  for (int i = 8; i < 16; ++i) huge[i] = std::byte{0xFF};
  Bytes slice_too_short = w.recovery_packet(5);
  slice_too_short.resize(slice_too_short.size() - 4);  // a second copy follows intact
  Bytes garbage = testing::to_bytes("PAR2\0PKT and no packet");
  Bytes misaligned = garbage;
  misaligned.push_back(std::byte{7});  // puts the packets after it off 4-byte alignment

  const struct {
    std::string what;
    std::vector<Bytes> files;
    bool readable;
    std::size_t slices;
  } cases[] = {
      {"a damaged copy of the index, then a good one", {flipped, index}, true, 0},
      {"only a damaged index", {flipped}, false, 0},
      {"a length not a multiple of 4 before the index", {odd_length, index}, true, 0},
      {"a length beyond the file", {huge, index}, true, 0},
      {"a cut slice packet before a whole one",
       {index, slice_too_short, w.recovery_packet(5)},
       true,
       1},
      {"packet starts without packets, misaligned",
       {misaligned, index, w.recovery_packet(1)},
       true,
       1},
      {"slice size 0", {main_with(0, w), index}, true, 0},
      {"slice size 62 alone",
       {[&] {
         Bytes only = main_with(62, w);
         const std::size_t main_size = par2_packet(w.set_id(), main_type, w.main_body()).size();
         append(only, Bytes(index.begin() + static_cast<std::ptrdiff_t>(main_size), index.end()));
         return only;
       }()},
       false,
       0},
  };
  for (const auto& c : cases) {
    Bytes joined;
    for (const Bytes& part : c.files) append(joined, part);
    const auto set = read_all({joined});
    EXPECT_EQ(set.has_value(), c.readable) << c.what;
    if (set) {
      EXPECT_EQ(set->recovery.size(), c.slices) << c.what;
      EXPECT_EQ(set->slice_size, 64u) << c.what;
    }
  }
}

TEST(Par2Reader, FilesThatDisagreeAndRepeatedExponents) {
  const Par2Writer w = writer();
  // Slice checksums whose count does not fit the file's length are not used.
  Bytes wrong_count = w.checksums_body(0);
  wrong_count.resize(wrong_count.size() - 20);
  Bytes only_wrong;
  append(only_wrong, par2_packet(w.set_id(), main_type, w.main_body()));
  for (std::size_t f = 0; f < 2; ++f) {
    append(only_wrong, par2_packet(w.set_id(), std::string_view("PAR 2.0\0FileDesc", 16),
                                   w.description_body(f)));
    append(only_wrong,
           par2_packet(w.set_id(), hashes_type, f == 0 ? wrong_count : w.checksums_body(f)));
  }
  EXPECT_FALSE(read_all({only_wrong}));
  EXPECT_TRUE(read_all({only_wrong, w.index()}));

  // An exponent met twice is used once, with the data it was first read with.
  Bytes other = w.recovery_data(3);
  other[0] ^= std::byte{1};
  Bytes body{std::byte{3}, std::byte{0}, std::byte{0}, std::byte{0}};
  append(body, other);
  const auto set =
      read_all({w.index(), w.recovery_packet(3), par2_packet(w.set_id(), slice_type, body)});
  ASSERT_TRUE(set);
  ASSERT_EQ(set->recovery.size(), 1u);
  EXPECT_EQ(set->recovery[0].volume, 1u);

  // Packets of another set are not mixed in.
  const Par2Writer stranger({{"REPORT.0", testing::pattern_bytes(300, 9)}}, 64);
  const auto mixed = read_all({w.index(), stranger.volume({0, 1})});
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->recovery.empty());
}

// Recovery slice packets are hashed many at a time, ahead of the search;
// where one fails, what is found must still be what a search hashing each
// packet in turn finds: the packets after a bad one's start, inside its body
// or after it, each once.
TEST(Par2Reader, FindsWhatAPacketByPacketSearchFinds) {
  const Par2Writer w = writer();
  const auto bad = [&](std::uint32_t e) {
    Bytes p = w.recovery_packet(e);
    p.back() ^= std::byte{1};
    return p;
  };
  // Recovery slice packets for [first, first + count), bad where listed.
  const auto run = [&](std::uint32_t first, std::uint32_t count,
                       const std::vector<std::uint32_t>& broken = {}) {
    Bytes bytes;
    for (std::uint32_t e = first; e < first + count; ++e)
      append(bytes, std::find(broken.begin(), broken.end(), e) == broken.end()
                        ? w.recovery_packet(e)
                        : bad(e));
    return bytes;
  };
  // A recovery slice packet (too long to be used) with others in its body,
  // which the search meets only when it fails.
  const auto holding = [&](const Bytes& inside, bool whole) {
    Bytes body{std::byte{99}, std::byte{0}, std::byte{0}, std::byte{0}};
    append(body, inside);
    Bytes p = par2_packet(w.set_id(), slice_type, body);
    if (!whole) p[64] ^= std::byte{1};  // its exponent, so the packets inside stay whole
    return p;
  };
  const auto join = [](std::vector<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) append(bytes, part);
    return bytes;
  };
  const auto exponents = [](std::uint32_t first, std::uint32_t count,
                            const std::vector<std::uint32_t>& but = {}) {
    std::vector<std::uint32_t> e;
    for (std::uint32_t x = first; x < first + count; ++x)
      if (std::find(but.begin(), but.end(), x) == but.end()) e.push_back(x);
    return e;
  };
  const auto plus = [](std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes cut = w.recovery_packet(30);
  cut.resize(cut.size() - 8);

  const struct {
    std::string what;
    Bytes volume;  // after the index
    std::vector<std::uint32_t> found;
  } cases[] = {
      {"forty whole", run(0, 40), exponents(0, 40)},
      {"one bad in the middle", run(0, 40, {20}), exponents(0, 40, {20})},
      {"bad ones first, last and side by side", run(0, 40, {0, 15, 16, 17, 39}),
       exponents(0, 40, {0, 15, 16, 17, 39})},
      {"three hundred, bad ones about the 256th", run(0, 300, {254, 255, 256, 299}),
       exponents(0, 300, {254, 255, 256, 299})},
      {"a bad copy of an exponent, then a whole one", join({run(0, 20, {5}), run(5, 1)}),
       plus(exponents(0, 20, {5}), {5})},
      {"a whole copy of an exponent, then a bad one", join({run(0, 20), bad(5), run(20, 1)}),
       exponents(0, 21)},
      {"packets inside a bad one's body, after whole ones",
       join({run(0, 10), holding(run(60, 3, {61}), false), run(10, 10)}),
       plus(exponents(0, 10), plus({60, 62}, exponents(10, 10)))},
      {"packets inside a bad one's body, after bad ones",
       join({run(0, 10, {9}), holding(run(60, 3), false), run(10, 10, {10})}),
       plus(exponents(0, 9), plus({60, 61, 62}, exponents(11, 9)))},
      {"packets inside a whole one's body are not read",
       join({run(0, 10), holding(run(60, 3), true), run(10, 10)}), exponents(0, 20)},
      {"a cut last packet", join({run(0, 30), cut}), exponents(0, 30)},
  };
  for (const auto& c : cases)
    for (const unsigned threads : {1u, 3u}) {
      const Bytes volume = join({w.index(), c.volume});
      Par2Reader reader(threads);
      MemorySource source(volume);
      reader.read(source, "V");
      const auto set = reader.finish();
      ASSERT_TRUE(set) << c.what;
      std::vector<std::uint32_t> found;
      for (const RecoverySlice& slice : set->recovery) {
        found.push_back(slice.exponent);
        // The data is the whole packet's, just after its exponent.
        Bytes at(volume.begin() + static_cast<std::ptrdiff_t>(slice.offset - 4),
                 volume.begin() + static_cast<std::ptrdiff_t>(slice.offset + 64));
        Bytes expected(4);
        for (int i = 0; i < 4; ++i) expected[i] = std::byte(slice.exponent >> (8 * i));
        append(expected, w.recovery_data(slice.exponent));
        EXPECT_EQ(at, expected) << c.what << ", exponent " << slice.exponent;
      }
      EXPECT_EQ(found, c.found) << c.what << " on " << threads << " threads";
    }
}

}  // namespace
}  // namespace meldry
