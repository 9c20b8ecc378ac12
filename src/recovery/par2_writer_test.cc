// The writer's files: the same packets as the tests' own writer makes, read
// back and rebuilt from by our reader, and accepted by Debian's par2.
#include "recovery/par2_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "recovery/par2_reader.h"
#include "recovery/rebuild.h"
#include "support/par2_writer.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

using testing::Bytes;

// The packets of a PAR 2.0 file, but the Creator's, each whole.
std::multiset<Bytes> packets_of(const Bytes& file) {
  std::multiset<Bytes> packets;
  for (std::size_t at = 0; at + 64 <= file.size();) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
      length = length << 8 | std::to_integer<std::uint64_t>(file[at + 8 + i]);
    const Bytes packet(file.begin() + at, file.begin() + at + length);
    if (std::string_view(reinterpret_cast<const char*>(packet.data()) + 48, 15) !=
        std::string_view("PAR 2.0\0Creator", 15))
      packets.insert(packet);
    at += length;
  }
  return packets;
}

struct Made {
  std::vector<testing::Par2Input> inputs;
  std::map<std::string, Bytes> files;  // the writer's files by name
  Md5Digest set_id;
};

// Writes an index file and volumes of `per_volume` slices each, on `threads`
// threads, computing `per_run` exponents at a time, the first run while
// hashing when `first_with_hashes`.
Made make(std::vector<testing::Par2Input> inputs, std::uint64_t slice_size, std::uint32_t volumes,
          std::uint32_t per_volume, std::uint32_t per_run, unsigned threads,
          bool first_with_hashes = false) {
  Made made{std::move(inputs), {}, {}};
  Par2Inputs shape{slice_size, {}, {}};
  for (const auto& input : made.inputs) {
    shape.names.push_back(input.name);
    shape.lengths.push_back(input.bytes.size());
  }
  Par2Writer writer(shape, "meldry writer test");
  const OpenInput open = [&](std::size_t n) -> std::unique_ptr<ByteSource> {
    return std::make_unique<MemorySource>(made.inputs[n].bytes);
  };
  const std::uint32_t total = volumes * per_volume;
  EXPECT_TRUE(writer.hash_inputs(open, threads, first_with_hashes ? std::min(per_run, total) : 0));
  const auto write = [&](const std::string& name, std::uint32_t first, std::uint32_t count) {
    Bytes& out = made.files[name];
    EXPECT_TRUE(writer.write(first, count, [&](std::span<const std::byte> part) {
      out.insert(out.end(), part.begin(), part.end());
      return true;
    }));
    EXPECT_EQ(out.size(), par2_file_size(shape, count, "meldry writer test")) << name;
  };
  write("index.par2", 0, 0);
  for (std::uint32_t run = 0; run < total; run += per_run) {
    const std::uint32_t count = std::min(per_run, total - run);
    if (run > 0 || !first_with_hashes) {
      EXPECT_TRUE(writer.compute(run, count, open, threads));
    }
    for (std::uint32_t v = run / per_volume; v < (run + count) / per_volume; ++v)
      write("vol" + std::to_string(v) + ".par2", v * per_volume, per_volume);
  }
  made.set_id = writer.set_id();
  return made;
}

const std::vector<testing::Par2Input> three_files = {{"REPORT.0", testing::pattern_bytes(1000, 1)},
                                                     {"REPORT.1", testing::pattern_bytes(64, 2)},
                                                     {"REPORT.2", testing::pattern_bytes(1, 3)}};

TEST(Par2Writer, WritesThePacketsTheFormatFixes) {
  // Threads and runs change how the work is cut, never a byte of the files,
  // nor does computing the first run from the reads that hash; a slice
  // size not a multiple of 64 cuts it unevenly, and one above a thread's
  // stretch (64 KiB) makes it take the slices in parts. More inputs than
  // MD5 hashes side by side, of lengths on both sides of a slice's, end at
  // different points.
  const struct {
    std::uint64_t slice_size;
    std::uint32_t per_run;
    unsigned threads;
    std::size_t more;  // inputs beside the first four
    bool first_with_hashes;
  } cases[] = {{64, 6, 1, 0, false},    {64, 2, 3, 0, true},     {36, 4, 8, 0, true},
               {20004, 6, 5, 0, false}, {20004, 4, 2, 0, true},  {600004, 6, 1, 0, false},
               {600004, 6, 3, 0, true}, {4096, 6, 2, 17, false}, {4096, 2, 3, 17, true},
               {4096, 6, 1, 17, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slice_size);
    std::vector<testing::Par2Input> inputs = three_files;
    if (c.slice_size > 1000) inputs.push_back({"REPORT.3", testing::pattern_bytes(70001, 4)});
    for (std::size_t n = 4; n < 4 + c.more; ++n)
      inputs.push_back(
          {"REPORT." + std::to_string(n),
           testing::pattern_bytes(n * 1111 % 9000 + 1, static_cast<std::uint32_t>(n))});
    const Made made = make(inputs, c.slice_size, 3, 2, c.per_run, c.threads, c.first_with_hashes);
    const testing::Par2Writer oracle(inputs, c.slice_size);
    EXPECT_EQ(made.set_id, oracle.set_id());
    // Compared whole: a difference would print every byte.
    EXPECT_TRUE(packets_of(made.files.at("index.par2")) == packets_of(oracle.index()));
    EXPECT_TRUE(packets_of(made.files.at("vol1.par2")) == packets_of(oracle.volume({2, 3})));
  }
}

struct Lying : SetFiles {
  std::vector<Bytes> files;
  std::vector<Bytes> volumes;
  std::unique_ptr<ByteSource> open_file(std::size_t file) override {
    return files[file].empty() ? nullptr : std::make_unique<MemorySource>(files[file]);
  }
  std::unique_ptr<ByteSource> open_volume(std::size_t volume) override {
    return std::make_unique<MemorySource>(volumes[volume]);
  }
};

TEST(Par2Writer, ItsVolumesRebuildAnyFilesTheyCover) {
  const Made made = make(three_files, 64, 3, 6, 18, 4);  // 18 input slices, 18 recovery
  // With 18 recovery slices, every input slice can be lost at once; the
  // volumes read are those left.
  const struct {
    std::vector<std::string> volumes;
    std::vector<std::string> lost;
  } cases[] = {{{"vol0.par2"}, {"REPORT.2"}},
               {{"vol2.par2"}, {"REPORT.1", "REPORT.2"}},
               {{"vol0.par2", "vol1.par2", "vol2.par2"}, {"REPORT.0", "REPORT.1", "REPORT.2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lost.size());
    Par2Reader reader;
    Lying files;
    for (const auto& name : c.volumes) {
      files.volumes.push_back(made.files.at(name));
      MemorySource source(files.volumes.back());
      reader.read(source, name);
    }
    const auto set = reader.finish();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->creator, "meldry writer test");
    std::map<std::string, Bytes> original;
    for (const auto& input : three_files) original[input.name] = input.bytes;
    for (const RecoveryFile& file : set->files) {
      const bool lost = std::find(c.lost.begin(), c.lost.end(), file.name) != c.lost.end();
      files.files.push_back(lost ? Bytes{} : original.at(file.name));
    }
    const auto states = check_files(*set, files, 2);
    const RebuildPlan plan = plan_rebuild(*set, states);
    ASSERT_EQ(plan.verdict, RebuildVerdict::can_rebuild);
    const Rebuild rebuilt = rebuild(*set, states, plan, files, Keeping::memory, nullptr, 2);
    ASSERT_EQ(rebuilt.result, RebuildResult::rebuilt);
    ASSERT_EQ(rebuilt.files.size(), c.lost.size());
    MemorySource store(rebuilt.bytes);
    EXPECT_TRUE(rebuilt_files_match(*set, rebuilt, store));
    for (const RebuiltFile& file : rebuilt.files) {
      const RecoveryFile& lost = set->files[file.file];
      RebuiltSource source(store, rebuilt.layout, file.first_slot, lost.length);
      Bytes bytes(source.size());
      ASSERT_TRUE(read_exactly_at(source, 0, bytes));
      EXPECT_EQ(bytes, original.at(lost.name));
    }
  }
}

TEST(Par2Writer, AReadThatFailsIsSaid) {
  Par2Writer writer({64, {"A", "B"}, {100, 100}}, "t");
  const Bytes bytes = testing::pattern_bytes(100, 1);
  const Bytes short_one = testing::pattern_bytes(99, 1);
  const OpenInput open = [&](std::size_t n) -> std::unique_ptr<ByteSource> {
    return std::make_unique<MemorySource>(n == 0 ? bytes : short_one);
  };
  EXPECT_FALSE(writer.hash_inputs(open, 1));  // B is not of its length
  Par2Writer missing({64, {"A"}, {100}}, "t");
  EXPECT_FALSE(missing.hash_inputs([](std::size_t) { return nullptr; }, 1));
}

TEST(Par2Writer, Par2VerifiesWhatItWrites) {
  if (std::system("par2 -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "Debian's par2 is not installed";
  std::vector<testing::Par2Input> inputs = three_files;
  inputs.push_back({"REPORT.3", testing::pattern_bytes(70001, 4)});
  const Made made = make(inputs, 4096, 2, 10, 20, 3);  // 21 input slices
  testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  for (const auto& input : inputs) ASSERT_TRUE(testing::write_file(root / input.name, input.bytes));
  for (const auto& [name, bytes] : made.files)
    ASSERT_TRUE(testing::write_file(root / ("REPORT." + name), bytes));
  const std::string in = "cd '" + root.string() + "' && ";
  EXPECT_EQ(std::system((in + "par2 verify -q -q REPORT.index.par2 >/dev/null").c_str()), 0);
  std::filesystem::remove(root / "REPORT.3");
  std::filesystem::remove(root / "REPORT.index.par2");
  EXPECT_EQ(
      std::system((in + "par2 repair -q -q REPORT.vol0.par2 REPORT.vol1.par2 >/dev/null").c_str()),
      0);
  EXPECT_EQ(testing::read_file(root / "REPORT.3"), inputs[3].bytes);
}

}  // namespace
}  // namespace meldry
