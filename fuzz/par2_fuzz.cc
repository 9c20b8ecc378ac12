// Reads the fuzzed input as one to four recovery files, puts the recovery set
// together, plans a rebuild with every input file lost and carries it out;
// aborts when the set breaks a promise of the reader or a rebuilt file does
// not match its hashes. Memory and time stay bounded by the reader's and the
// rebuild's own limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "recovery/md5.h"
#include "recovery/par2_reader.h"
#include "recovery/rebuild.h"
#include "transcript.h"

namespace meldry::fuzzing {
namespace {

void require(bool kept) {
  if (!kept) std::abort();
}

// The parts of the input, cut evenly after its first byte.
std::vector<std::span<const std::byte>> parts_of(std::span<const std::byte> input) {
  std::vector<std::span<const std::byte>> parts;
  if (input.empty()) return parts;
  const std::size_t count = std::to_integer<std::size_t>(input[0]) % 4 + 1;
  input = input.subspan(1);
  const std::size_t each = input.size() / count;
  for (std::size_t i = 0; i < count; ++i)
    parts.push_back(input.subspan(i * each, i + 1 == count ? input.size() - i * each : each));
  return parts;
}

struct InputVolumes final : SetFiles {
  std::vector<std::span<const std::byte>> parts;
  std::unique_ptr<ByteSource> open_file(std::size_t) override { return nullptr; }
  std::unique_ptr<ByteSource> open_volume(std::size_t volume) override {
    return std::make_unique<MemorySource>(parts[volume]);
  }
};

void check_set(const RecoverySet& set, InputVolumes& volumes) {
  require(set.slice_size > 0 && set.slice_size % 4 == 0 && set.slice_size <= max_slice_size);
  std::uint32_t first = 0;
  for (const RecoveryFile& file : set.files) {
    require(file.first_slice == first);
    require(file.slices.size() == (file.length + set.slice_size - 1) / set.slice_size);
    first += static_cast<std::uint32_t>(file.slices.size());
  }
  require(first == set.slice_count);
  std::set<std::uint32_t> exponents;
  for (const RecoverySlice& slice : set.recovery) {
    require(exponents.insert(slice.exponent).second && slice.exponent < 65535);
    require(slice.volume < volumes.parts.size());
    require(slice.offset + set.slice_size <= volumes.parts[slice.volume].size());
  }
  // Only small sets are solved for, so that each run stays quick.
  if (set.slice_count > 64) return;
  std::vector<FileState> states;
  for (std::size_t f = 0; f < set.files.size(); ++f) states.push_back(check_file(set, f, nullptr));
  const RebuildPlan plan = plan_rebuild(set, states);
  if (plan.verdict != RebuildVerdict::can_rebuild) return;
  require(plan.used.size() == plan.lost.size());
  const Rebuild done = rebuild(set, states, plan, volumes, Keeping::memory);
  if (done.result != RebuildResult::rebuilt) return;
  require(done.files.size() == set.files.size());
  require(done.bytes.size() == std::uint64_t{set.slice_count} * set.slice_size);
  // Every lost slice matched its hashes; the files may still not match theirs.
  MemorySource store(done.bytes);
  rebuilt_files_match(set, done, store);
}

}  // namespace

// The reader and the rebuild make no host calls that a transcript could tell.
Transcribe transcriber() { return nullptr; }

}  // namespace meldry::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meldry;
  fuzzing::InputVolumes volumes;
  volumes.parts = fuzzing::parts_of(std::as_bytes(std::span(data, size)));
  Par2Reader reader;
  for (std::size_t i = 0; i < volumes.parts.size(); ++i) {
    MemorySource source(volumes.parts[i]);
    reader.read(source, std::to_string(i));
  }
  if (const auto set = reader.finish()) fuzzing::check_set(*set, volumes);
  return 0;
}
