// The check of each file and the rebuild, on sets made by the tests' writer:
// lost and damaged slices in several places, and the ways a rebuild is refused.
#include "recovery/rebuild.h"

#include <gtest/gtest.h>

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

// Three files of 1000, 64 and 1 bytes in slices of 64, and a volume.
Fixture make(const std::vector<std::uint32_t>& exponents, const Bytes& data_of_volume = {}) {
  Fixture f;
  const std::vector<testing::Par2Input> inputs = {{"A", testing::pattern_bytes(1000, 1)},
                                                  {"B", testing::pattern_bytes(64, 2)},
                                                  {"C", testing::pattern_bytes(1, 3)}};
  const testing::Par2Writer w(inputs, 64);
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

TEST(Rebuild, LostAndDamagedSlicesComeBackExactly) {
  const struct {
    std::string what;
    std::vector<std::string> lost;     // files missing
    std::vector<std::size_t> flipped;  // byte offsets changed in A
    bool grow_b;                       // B gets a byte more
    std::size_t used;
  } cases[] = {
      {"nothing", {}, {}, false, 0},
      {"the one-byte file", {"C"}, {}, false, 1},
      {"A's first and last slice", {}, {0, 999}, false, 2},
      {"all of B and a slice of A", {"B"}, {500}, false, 2},
      {"B one byte too long", {}, {}, true, 0},
  };
  for (const auto& c : cases) {
    Fixture f = make({0, 1, 2, 3});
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
    for (const unsigned threads : {1u, 3u}) {
      const Rebuild done = rebuild(f.set, states, plan, f, threads);
      ASSERT_EQ(done.result, RebuildResult::rebuilt) << c.what;
      for (const RebuiltFile& file : done.files) {
        EXPECT_FALSE(states[file.file].whole);
        EXPECT_EQ(file.bytes, original[file.file]) << c.what << " " << f.set.files[file.file].name;
      }
    }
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
    EXPECT_EQ(rebuild(f.set, states, plan, f).result, RebuildResult::hash_mismatch);
  }
  {
    // A good file that cannot be read again ends the rebuild.
    Fixture f = make({0});
    f.present[index_of(f, "B")] = false;
    const auto states = f.check();
    const RebuildPlan plan = plan_rebuild(f.set, states);
    f.present[index_of(f, "A")] = false;
    EXPECT_EQ(rebuild(f.set, states, plan, f).result, RebuildResult::read_failed);
  }
}

}  // namespace
}  // namespace meldry
