// The check of each file and the rebuild, on sets made by the tests' writer:
// lost and damaged slices in several places, and the ways a rebuild is refused.
#include "recovery/rebuild.h"

#include <gtest/gtest.h>

#include <atomic>

#include "recovery/par2_reader.h"
#include "support/par2_writer.h"

namespace meldry {
namespace {

using testing::Bytes;

struct Fixture : SetFiles {
  std::vector<Bytes> inputs;  // in the set's order, as they now lie
  std::vector<bool> present;
  std::vector<Bytes> volumes;
  RecoverySet set;

  std::unique_ptr<ByteSource> open_file(std::size_t file) override {
    return present[file] ? std::make_unique<MemorySource>(inputs[file]) : nullptr;
  }
  std::unique_ptr<ByteSource> open_volume(std::size_t volume) override {
    return std::make_unique<MemorySource>(volumes[volume]);
  }
  std::vector<FileState> check() {
    std::vector<FileState> states;
    for (std::size_t f = 0; f < set.files.size(); ++f) {
      auto source = open_file(f);
      states.push_back(check_file(set, f, source.get()));
    }
    return states;
  }
};

// The lengths of files A, B and C and the slice size of their set.
struct Shape {
  std::size_t a = 1000, b = 64, c = 1, slice = 64;
};

// Three files of 1000, 64 and 1 bytes in slices of 64 (or as `shape` says),
// and a volume.
Fixture make(const std::vector<std::uint32_t>& exponents, const Bytes& data_of_volume = {},
             const Shape& shape = {}) {
  Fixture f;
  const std::vector<testing::Par2Input> inputs = {{"A", testing::pattern_bytes(shape.a, 1)},
                                                  {"B", testing::pattern_bytes(shape.b, 2)},
                                                  {"C", testing::pattern_bytes(shape.c, 3)}};
  const testing::Par2Writer w(inputs, shape.slice);
  f.volumes = {data_of_volume.empty() ? w.volume(exponents) : data_of_volume};
  Par2Reader reader;
  MemorySource source(f.volumes[0]);
  reader.read(source, "V");
  f.set = *reader.finish();
  for (const RecoveryFile& file : f.set.files)
    for (const auto& input : inputs)
      if (input.name == file.name) f.inputs.push_back(input.bytes);
  f.present.assign(f.inputs.size(), true);
  return f;
}

std::size_t index_of(const Fixture& f, std::string_view name) {
  for (std::size_t i = 0; i < f.set.files.size(); ++i)
    if (f.set.files[i].name == name) return i;
  return 0;
}

// Reads one rebuilt file out of its store.
Bytes read_all(ByteSource& store, const Rebuild& done, const RebuiltFile& file,
               const RecoverySet& set) {
  RebuiltSource source(store, done.layout, file.first_slot, set.files[file.file].length);
  Bytes bytes(source.size());
  return read_exactly_at(source, 0, bytes) ? bytes : Bytes{};
}

TEST(Rebuild, LostAndDamagedSlicesComeBackExactly) {
  const struct {
    std::string what;
    std::vector<std::string> lost;     // files missing
    std::vector<std::size_t> flipped;  // byte offsets changed in A
    bool grow_b;                       // B gets a byte more
    std::size_t used;
    Shape shape;
  } cases[] = {
      {"nothing", {}, {}, false, 0, {}},
      {"the one-byte file", {"C"}, {}, false, 1, {}},
      {"A's first and last slice", {}, {0, 999}, false, 2, {}},
      {"all of B and a slice of A", {"B"}, {500}, false, 2, {}},
      {"B one byte too long", {}, {}, true, 0, {}},
      // Slices long enough that each thread reads its part of them in
      // several stretches, the last one short.
      {"large slices: all of B and a slice of A",
       {"B"},
       {0, 200000},
       false,
       4,
       {300000, 70000, 1, 65540}},
  };
  for (const auto& c : cases) {
    Fixture f = make({0, 1, 2, 3}, {}, c.shape);
    const auto original = f.inputs;
    for (const auto& name : c.lost) f.present[index_of(f, name)] = false;
    for (std::size_t at : c.flipped) f.inputs[index_of(f, "A")][at] ^= std::byte{0x40};
    if (c.grow_b) f.inputs[index_of(f, "B")].push_back(std::byte{0});
    const auto states = f.check();
    const RebuildPlan plan = plan_rebuild(f.set, states);
    const bool damaged = !c.lost.empty() || !c.flipped.empty() || c.grow_b;
    ASSERT_EQ(plan.verdict, damaged ? RebuildVerdict::can_rebuild : RebuildVerdict::whole)
        << c.what;
    EXPECT_EQ(plan.used.size(), c.used) << c.what;
    if (!damaged) continue;
    // On one thread or several, with the factors of every input at once or
    // of a part of them at a time.
    const struct {
      unsigned threads;
      std::uint64_t factor_memory;
    } runs[] = {{1, rebuild_factor_memory}, {3, rebuild_factor_memory}, {3, 1}};
    for (const auto& run : runs) {
      const Rebuild done = rebuild(f.set, states, plan, f, Keeping::memory, nullptr, run.threads,
                                   rebuild_chunk_memory, run.factor_memory);
      ASSERT_EQ(done.result, RebuildResult::rebuilt) << c.what;
      MemorySource store(done.bytes);
      EXPECT_TRUE(rebuilt_files_match(f.set, done, store));
      for (const RebuiltFile& file : done.files) {
        EXPECT_FALSE(states[file.file].whole);
        EXPECT_EQ(read_all(store, done, file, f.set), original[file.file])
            << c.what << " " << f.set.files[file.file].name;
      }
    }
  }
}

// The files checked together, their slices side by side, give each file the
// state it gets alone, whatever shares its group.
TEST(Rebuild, FilesCheckedTogetherAsAlone) {
  const struct {
    std::string what;
    Shape shape;
  } cases[] = {
      {"A fills the lanes, B and C share", {}},
      {"all in one group", {300, 64, 1, 64}},
      {"A beyond two groups", {2100, 130, 1, 64}},
  };
  for (const auto& c : cases)
    for (const unsigned threads : {1u, 3u}) {
      Fixture f = make({0, 1, 2, 3}, {}, c.shape);
      f.present[index_of(f, "B")] = false;
      f.inputs[index_of(f, "A")][0] ^= std::byte{0x40};
      f.inputs[index_of(f, "A")][c.shape.a - 1] ^= std::byte{0x01};
      f.inputs[index_of(f, "C")].push_back(std::byte{0});
      const auto alone = f.check();
      const auto together = check_files(f.set, f, threads);
      ASSERT_EQ(together.size(), alone.size());
      for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(together[i].found, alone[i].found) << c.what << " " << i;
        EXPECT_EQ(together[i].whole, alone[i].whole) << c.what << " " << i;
        EXPECT_EQ(together[i].slice_good, alone[i].slice_good) << c.what << " " << i;
      }
      const auto& a = alone[index_of(f, "A")];
      EXPECT_FALSE(a.slice_good.front()) << c.what;
      EXPECT_FALSE(a.slice_good.back()) << c.what;
      EXPECT_EQ(a.good_slices(), a.slice_good.size() - 2) << c.what;
      EXPECT_FALSE(alone[index_of(f, "B")].found) << c.what;
      const auto& grown = alone[index_of(f, "C")];
      EXPECT_TRUE(grown.found && !grown.whole && grown.good_slices() == 1) << c.what;
    }
}

// Each file read once, in the reverse of the set's order, its good slices
// summed as it comes: the same states as check_file and the same files back.
TEST(Rebuild, RunningSumsRebuildFilesReadOnceInAnyOrder) {
  const struct {
    std::string what;
    std::vector<std::string> lost;     // files missing
    std::vector<std::size_t> flipped;  // byte offsets changed in A
    std::uint64_t memory;
    RebuildVerdict verdict;
  } cases[] = {
      {"nothing", {}, {}, 4096, RebuildVerdict::whole},
      {"all of B and a slice of A", {"B"}, {500}, 4096, RebuildVerdict::can_rebuild},
      {"A's first and last slice, and C", {"C"}, {0, 999}, 4096, RebuildVerdict::can_rebuild},
      // Room for two sums: three lost slices are too many for this memory,
      // and as many as one file can hold are too few for the data.
      {"three slices, two sums held", {"C"}, {0, 999}, 320, RebuildVerdict::too_large},
      {"five slices, four sums", {"B", "C"}, {0, 500, 999}, 4096, RebuildVerdict::too_few_slices},
      // Sums fit, but the 16 slices of A do not.
      {"A too large to keep", {}, {500}, 1536, RebuildVerdict::too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f = make({0, 1, 2, 3});
    const auto original = f.inputs;
    for (const auto& name : c.lost) f.present[index_of(f, name)] = false;
    for (std::size_t at : c.flipped) f.inputs[index_of(f, "A")][at] ^= std::byte{0x40};
    RunningRebuild running(f.set, c.memory);
    for (const RecoverySlice& slice : f.set.recovery)
      running.add_recovery(slice.exponent, *f.open_volume(slice.volume), slice.offset);
    // One slice of 64 bytes is the read buffer; the sums have half the rest.
    EXPECT_EQ(running.recovery_held(), std::min<std::size_t>(4, (c.memory - 64) / 2 / 64));
    std::vector<FileState> states(f.set.files.size());
    for (std::size_t file = states.size(); file-- > 0;) {
      auto source = f.open_file(file);
      states[file] = running.add_file(file, source.get());
    }
    const auto checked = f.check();
    for (std::size_t file = 0; file < states.size(); ++file)
      EXPECT_EQ(states[file].slice_good, checked[file].slice_good);
    // Once a file was read, a recovery slice would miss what it gave.
    EXPECT_FALSE(running.add_recovery(9, *f.open_volume(0), f.set.recovery[0].offset));
    RebuildPlan plan;
    const Rebuild done = running.finish(states, plan);
    ASSERT_EQ(plan.verdict, c.verdict);
    if (c.verdict != RebuildVerdict::can_rebuild) continue;
    ASSERT_EQ(done.result, RebuildResult::rebuilt);
    MemorySource store(done.bytes);
    EXPECT_TRUE(rebuilt_files_match(f.set, done, store));
    EXPECT_EQ(done.files.size(), 2u);
    for (const RebuiltFile& file : done.files)
      EXPECT_EQ(read_all(store, done, file, f.set), original[file.file])
          << f.set.files[file.file].name;
  }
  // The same exponent twice is one sum.
  Fixture f = make({0, 1});
  RunningRebuild running(f.set, 4096);
  const RecoverySlice& first = f.set.recovery[0];
  EXPECT_TRUE(running.add_recovery(first.exponent, *f.open_volume(0), first.offset));
  EXPECT_FALSE(running.add_recovery(first.exponent, *f.open_volume(0), first.offset));
  EXPECT_EQ(running.recovery_held(), 1u);
}

// A store in memory, appended to block by block; it keeps at most `room` bytes.
struct GrowingStore : RebuildStore {
  Bytes bytes;
  std::size_t room = ~std::size_t{0};
  std::size_t blocks = 0;
  bool append(std::span<const std::byte> block) override {
    if (bytes.size() + block.size() > room) return false;
    bytes.insert(bytes.end(), block.begin(), block.end());
    ++blocks;
    return true;
  }
};

TEST(Rebuild, StreamedInChunksComesBackAsInMemory) {
  // A of 5 slices of 4000 bytes, its last short; B of 2; C of 1 byte. With
  // 9792 bytes for a chunk of each of 6 or 7 slots and one more, each slice
  // is taken in 3 or 4 chunks, the last one shorter.
  const Shape shape{19000, 5000, 1, 4000};
  const std::uint64_t chunk_memory = 9792;
  const struct {
    std::string what;
    std::vector<std::string> lost;
    std::vector<std::size_t> flipped;  // byte offsets changed in A
  } cases[] = {
      {"all of B and a slice of A", {"B"}, {4500}},
      {"A's first and last slice, and C", {"C"}, {0, 18999}},
  };
  for (const auto& c : cases) {
    Fixture f = make({0, 1, 2, 3}, {}, shape);
    const auto original = f.inputs;
    for (const auto& name : c.lost) f.present[index_of(f, name)] = false;
    for (std::size_t at : c.flipped) f.inputs[index_of(f, "A")][at] ^= std::byte{0x40};
    const auto states = f.check();
    const RebuildPlan plan = plan_rebuild(f.set, states);
    ASSERT_EQ(plan.verdict, RebuildVerdict::can_rebuild) << c.what;
    for (const unsigned threads : {1u, 2u}) {
      GrowingStore store;
      const Rebuild done =
          rebuild(f.set, states, plan, f, Keeping::store, &store, threads, chunk_memory);
      ASSERT_EQ(done.result, RebuildResult::rebuilt) << c.what;
      EXPECT_LT(done.layout.chunk, shape.slice);
      EXPECT_NE(shape.slice % done.layout.chunk, 0u);
      EXPECT_EQ(store.blocks, (shape.slice + done.layout.chunk - 1) / done.layout.chunk);
      MemorySource source(store.bytes);
      EXPECT_TRUE(rebuilt_files_match(f.set, done, source));
      for (const RebuiltFile& file : done.files)
        EXPECT_EQ(read_all(source, done, file, f.set), original[file.file])
            << c.what << " " << f.set.files[file.file].name;
      const Rebuild checked =
          rebuild(f.set, states, plan, f, Keeping::check_only, nullptr, threads, chunk_memory);
      EXPECT_EQ(checked.result, RebuildResult::rebuilt) << c.what;
      EXPECT_TRUE(checked.bytes.empty());
    }
    // A store that runs out of room ends the rebuild.
    GrowingStore full;
    full.room = 2 * 1024 * 8;
    EXPECT_EQ(rebuild(f.set, states, plan, f, Keeping::store, &full, 1, chunk_memory).result,
              RebuildResult::store_failed);
    // A good slice of A changed after the check is caught in the rebuilt
    // slices or in the files read back.
    f.inputs[index_of(f, "A")][8500] ^= std::byte{1};
    GrowingStore changed;
    const Rebuild done = rebuild(f.set, states, plan, f, Keeping::store, &changed, 1, chunk_memory);
    MemorySource source(changed.bytes);
    EXPECT_TRUE(done.result == RebuildResult::hash_mismatch ||
                !rebuilt_files_match(f.set, done, source))
        << c.what;
  }
}

// Opens no more than `most` sources that live at once, from any thread, as
// a process short of file descriptors.
// With `tells`, it says so through open_at_once.
struct FewDescriptors : SetFiles {
  FewDescriptors(SetFiles& files, int most, bool tells = false)
      : files(files), most(most), tells(tells) {}
  SetFiles& files;
  const int most;
  const bool tells;
  std::atomic<int> open{0};
  std::atomic<int> refused{0};
  std::size_t open_at_once() const override {
    return tells ? static_cast<std::size_t>(most) : SetFiles::open_at_once();
  }

  struct Held : ByteSource {
    Held(std::unique_ptr<ByteSource> source, std::atomic<int>& open)
        : source(std::move(source)), open(open) {}
    ~Held() override { --open; }
    std::uint64_t size() const override { return source->size(); }
    std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
      return source->read_at(offset, buffer);
    }
    std::unique_ptr<ByteSource> source;
    std::atomic<int>& open;
  };
  std::unique_ptr<ByteSource> hold(std::unique_ptr<ByteSource> source) {
    if (!source) return nullptr;
    if (++open > most) {
      --open;
      ++refused;
      return nullptr;
    }
    return std::make_unique<Held>(std::move(source), open);
  }
  std::unique_ptr<ByteSource> open_file(std::size_t file) override {
    return hold(files.open_file(file));
  }
  std::unique_ptr<ByteSource> open_volume(std::size_t volume) override {
    return hold(files.open_volume(volume));
  }
};

// A file that does not open beside the others the check holds open is not
// said to be missing: an intact set must restore in a process short of
// descriptors too.
TEST(Rebuild, AFileThatOpensAloneIsNotMissing) {
  // A, B and C in one group of slices, A and C open at once.
  Fixture f = make({0, 1, 2, 3}, {}, {300, 64, 1, 64});
  f.present[index_of(f, "B")] = false;
  const auto alone = f.check();
  for (const unsigned threads : {1u, 3u}) {
    FewDescriptors few(f, 1);
    const auto states = check_files(f.set, few, threads);
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(states[i].found, alone[i].found) << threads << " threads, file " << i;
      EXPECT_EQ(states[i].slice_good, alone[i].slice_good) << threads << " threads, file " << i;
    }
  }
}

// Told how many files it may hold open, the check and the rebuild stay
// within it on any number of threads, and rebuild as they would with more.
TEST(Rebuild, StaysWithinTheFilesItMayHoldOpen) {
  // A of 5 slices, B of 2 and C of 1, each slice taken in chunks.
  Fixture f = make({0, 1, 2, 3}, {}, {19000, 5000, 1, 4000});
  const auto original = f.inputs;
  f.present[index_of(f, "B")] = false;
  f.inputs[index_of(f, "A")][4500] ^= std::byte{0x40};
  const auto alone = f.check();
  const RebuildPlan plan = plan_rebuild(f.set, alone);
  ASSERT_EQ(plan.verdict, RebuildVerdict::can_rebuild);
  for (const int most : {1, 5, 40})
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(most) + " open, " + std::to_string(threads) + " threads");
      FewDescriptors few(f, most, /*tells=*/true);
      const auto states = check_files(f.set, few, threads);
      for (std::size_t i = 0; i < alone.size(); ++i)
        EXPECT_EQ(states[i].slice_good, alone[i].slice_good) << i;
      GrowingStore store;
      const Rebuild done = rebuild(f.set, states, plan, few, Keeping::store, &store, threads, 9792);
      ASSERT_EQ(done.result, RebuildResult::rebuilt);
      EXPECT_GT(store.blocks, 1u);
      MemorySource source(store.bytes);
      for (const RebuiltFile& file : done.files)
        EXPECT_EQ(read_all(source, done, file, f.set), original[file.file]);
      EXPECT_EQ(few.refused, 0);
    }
}

TEST(Rebuild, RefusedWhenItCannotBeDoneOrComesOutWrong) {
  {
    Fixture f = make({0});
    f.present[index_of(f, "B")] = false;
    f.present[index_of(f, "C")] = false;
    EXPECT_EQ(plan_rebuild(f.set, f.check()).verdict, RebuildVerdict::too_few_slices);
  }
  {
    // Two equations that are one: no way to solve for two slices.
    Fixture f = make({0, 1});
    f.set.recovery[1] = f.set.recovery[0];
    f.present[index_of(f, "B")] = false;
    f.present[index_of(f, "C")] = false;
    const RebuildPlan plan = plan_rebuild(f.set, f.check());
    EXPECT_EQ(plan.verdict, RebuildVerdict::unsolvable);
  }
  {
    // A recovery slice with a good packet hash but wrong data rebuilds
    // something else: it is caught by the slice's hashes.
    const testing::Par2Writer w({{"A", testing::pattern_bytes(1000, 1)},
                                 {"B", testing::pattern_bytes(64, 2)},
                                 {"C", testing::pattern_bytes(1, 3)}},
                                64);
    Bytes data = w.recovery_data(0);
    data[0] ^= std::byte{1};
    Bytes body(4, std::byte{0});
    testing::append(body, data);
    Bytes volume = w.index();
    testing::append(
        volume, testing::par2_packet(w.set_id(), std::string_view("PAR 2.0\0RecvSlic", 16), body));
    Fixture f = make({}, volume);
    f.present[index_of(f, "B")] = false;
    const auto states = f.check();
    const RebuildPlan plan = plan_rebuild(f.set, states);
    ASSERT_EQ(plan.verdict, RebuildVerdict::can_rebuild);
    for (const Keeping keeping : {Keeping::memory, Keeping::check_only})
      EXPECT_EQ(rebuild(f.set, states, plan, f, keeping).result, RebuildResult::hash_mismatch);
  }
  {
    // A good file that cannot be read again ends the rebuild.
    Fixture f = make({0});
    f.present[index_of(f, "B")] = false;
    const auto states = f.check();
    const RebuildPlan plan = plan_rebuild(f.set, states);
    f.present[index_of(f, "A")] = false;
    EXPECT_EQ(rebuild(f.set, states, plan, f, Keeping::memory).result, RebuildResult::read_failed);
  }
}

}  // namespace
}  // namespace meldry
