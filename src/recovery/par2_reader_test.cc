// The reader on recovery files made by the tests' writer, whole and broken
// in the ways damaged or hostile files are: each bad packet is skipped alone.
#include "recovery/par2_reader.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace meldry
