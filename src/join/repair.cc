// Finding the recovery files, checking the set's files and the rebuild.
#include "join/repair.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "join/drive_check.h"
#include "join/prompts.h"
#include "pieces/naming.h"
#include "platform/conventions.h"
#include "platform/hidden_name.h"
#include "recovery/par2_reader.h"
#include "recovery/rebuild.h"
#include "text/disk_prompt.h"
#include "text/messages.h"

namespace meldry {
namespace {

// A set's file name that stays in the pieces' directory: no separator, no
// drive, no way up.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos;
}

class DirectoryFiles final : public SetFiles {
 public:
  DirectoryFiles(Host& host, const std::string& directory, const RecoverySet& set)
      : host_(host), directory_(directory), set_(set) {}
  std::unique_ptr<ByteSource> open_file(std::size_t file) override {
    if (!plain_name(set_.files[file].name)) return nullptr;
    return open_source(host_, directory_ + set_.files[file].name);
  }
  std::unique_ptr<ByteSource> open_volume(std::size_t volume) override {
    return open_source(host_, directory_ + set_.volumes[volume]);
  }
  // Half of what the process may hold open: the rest is for what the run
  // holds beside the pieces (the standard handles, the recovery files, the
  // output and the file aside).
  std::size_t open_at_once() const override {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(host_.open_files_limit() / 2, ~std::size_t{0}));
  }

 private:
  Host& host_;
  const std::string& directory_;
  const RecoverySet& set_;
};

std::string decimal(std::size_t n) { return std::to_string(n); }

// A rebuild's store kept in memory.
class HeldStore final : public ByteSource {
 public:
  explicit HeldStore(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    return MemorySource(bytes_).read_at(offset, buffer);
  }

 private:
  std::vector<std::byte> bytes_;
};

// A rebuild's store written into a file aside.
class AsideStore final : public RebuildStore {
 public:
  explicit AsideStore(Output& output) : output_(output) {}
  bool append(std::span<const std::byte> block) override {
    return output_.file().write(block) == block.size();
  }

 private:
  Output& output_;
};

// The MS-DOS attribute that hides the file aside where the host has one.
constexpr std::uint16_t hidden_attribute = 0x02;

// Starts a hidden file in `directory` under a name that is free now; the
// set's id picks the names, and a run beside this one that took the same
// name only makes the placing fail. nullptr when none can be started.
std::unique_ptr<Output> start_aside(Host& host, const std::string& directory, const Md5Digest& id,
                                    std::string& name) {
  std::shared_ptr<OutputDirectory> held = host.open_directory(directory);
  if (!held) return nullptr;
  std::uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | id[i];
  for (int attempt = 0; attempt < hidden_name_attempts; ++attempt) {
    name = hidden_name(seed, attempt);
    if (held->entry(name).kind != EntryKind::none) continue;
    return Output::start_in(held, name, /*ask_name=*/false);
  }
  return nullptr;
}

// The directory of the pieces and the prefix of their names.
struct SetPlace {
  std::string directory;  // ends in a separator, or is empty
  std::string prefix;     // the pieces' names up to their numbers
};

// The recovery files in the directory, as it lies now: the index file first,
// then the volumes in the order of their names.
std::vector<std::string> recovery_files(Host& host, const SetPlace& place) {
  std::vector<std::string> names;
  const auto listed = host.list_directory(place.directory);
  if (!listed) return names;
  for (const std::string& name : *listed)
    if (is_recovery_file(name, place.prefix)) names.push_back(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::pair(a.size(), a) < std::pair(b.size(), b);
  });
  return names;
}

// Where file `f` of the set comes when files are said and read: the pieces
// by number, then any other files by name.
std::pair<int, std::string_view> rank_of(const RecoverySet& set, const SetPlace& place,
                                         std::size_t f) {
  const int n = piece_number(set.files[f].name, place.prefix);
  return std::pair(n < 0 ? max_pieces : n, std::string_view(set.files[f].name));
}

// The set's files in that order.
std::vector<std::size_t> said_order(const RecoverySet& set, const SetPlace& place) {
  std::vector<std::size_t> order(set.files.size());
  for (std::size_t f = 0; f < order.size(); ++f) order[f] = f;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return rank_of(set, place, a) < rank_of(set, place, b);
  });
  return order;
}

// One line for each file that is not whole.
void say_damage(Host& host, const RecoverySet& set, std::span<const FileState> states,
                std::span<const std::size_t> order) {
  for (const std::size_t f : order) {
    const FileState& state_of = states[f];
    if (state_of.whole) continue;
    const std::string& name = set.files[f].name;
    const std::size_t bad = state_of.slice_good.size() - state_of.good_slices();
    if (!state_of.found)
      host.print(text::format(text::recovery_missing, {name}));
    else if (bad == 0)
      host.print(text::format(text::recovery_wrong_length, {name}));
    else if (state_of.slice_good.size() == 1)
      host.print(text::format(text::recovery_damaged_only_slice, {name}));
    else
      host.print(text::format(text::recovery_damaged,
                              {name, decimal(bad), decimal(state_of.slice_good.size())}));
  }
}

// Says what the plan found when it cannot rebuild, or that all is whole.
// `held` is the count of recovery slices the plan could use.
void say_verdict(Host& host, const RebuildPlan& plan, std::size_t held) {
  switch (plan.verdict) {
    case RebuildVerdict::whole:
      host.print(text::recovery_all_whole);
      break;
    case RebuildVerdict::too_few_slices:
      // Fewer slices held than lost: with one lost, none.
      host.print(plan.lost.size() == 1 ? std::string(text::cannot_rebuild_one_lost)
                                       : text::format(text::cannot_rebuild_too_few,
                                                      {decimal(plan.lost.size()), decimal(held)}));
      break;
    case RebuildVerdict::unsolvable:
      host.print(text::cannot_rebuild_unsolvable);
      break;
    case RebuildVerdict::too_large:
      host.print(text::cannot_rebuild_too_large);
      break;
    case RebuildVerdict::can_rebuild:
      break;
  }
}

// Says how many of the recovery slices found a rebuild used. It may use
// none: a file whose length alone is wrong is rebuilt from its own slices.
void say_used(Host& host, std::size_t used, std::size_t found) {
  host.print(used == 1 && found == 1
                 ? std::string(text::recovery_used_only_slice)
                 : text::format(text::recovery_used, {decimal(used), decimal(found)}));
}

// The rebuilt files in the order they are said, each said in a restore, and
// handed to the pass by the path it opens them under.
void hand_over(Repair& repair, const RunState& state, Host& host, PassMode mode,
               const RecoverySet& set, const SetPlace& place, Rebuild& rebuilt,
               const std::shared_ptr<ByteSource>& store) {
  std::sort(rebuilt.files.begin(), rebuilt.files.end(),
            [&](const RebuiltFile& a, const RebuiltFile& b) {
              return rank_of(set, place, a.file) < rank_of(set, place, b.file);
            });
  for (const RebuiltFile& file : rebuilt.files) {
    const std::string& name = set.files[file.file].name;
    const int n = piece_number(name, place.prefix);
    if (n < 0) continue;
    if (mode == PassMode::restore) host.print(text::format(text::rebuilt_piece, {name}));
    if (store)
      repair.pieces[piece_path(state.piece_base, n)] =
          RebuiltPiece{store, rebuilt.layout, file.first_slot, set.files[file.file].length};
  }
}

Repair repair_on_fixed_media(RunState& state, Host& host, PassMode mode, const RecoverySet& set,
                             const SetPlace& place) {
  Repair repair;
  DirectoryFiles files(host, place.directory, set);
  const std::vector<FileState> states = check_files(set, files, host.worker_threads());
  say_damage(host, set, states, said_order(set, place));

  const RebuildPlan plan = plan_rebuild(set, states);
  say_verdict(host, plan, set.recovery.size());
  repair.kind = Repair::unrepairable;
  if (plan.verdict == RebuildVerdict::whole) repair.kind = Repair::whole;
  if (plan.verdict != RebuildVerdict::can_rebuild) return repair;
  // Small rebuilds are kept in memory. A larger one goes into a file aside
  // in a restore; a test only checks it, as it writes nothing.
  const bool in_memory =
      rebuild_store_size(set, states) + std::max(set.slice_size, rebuild_batch_memory) <=
      state.rebuild_in_memory;
  const Keeping keeping = in_memory                ? Keeping::memory
                          : mode == PassMode::test ? Keeping::check_only
                                                   : Keeping::store;
  std::string aside_name;
  const auto cannot_keep_aside = [&] {
    host.print(text::format(text::cannot_rebuild_aside, {state.output_directory}));
    return std::move(repair);
  };
  std::unique_ptr<AsideStore> aside_store;
  if (keeping == Keeping::store) {
    if (!host.reads_back_outputs()) return cannot_keep_aside();
    if (!state.output_directory.empty())
      repair.aside = start_aside(host, state.output_directory, set.id, aside_name);
    if (!repair.aside) return cannot_keep_aside();
    repair.aside_path = state.output_directory + aside_name;
    aside_store = std::make_unique<AsideStore>(*repair.aside);
  }
  Rebuild rebuilt = rebuild(set, states, plan, files, keeping, aside_store.get(),
                            host.worker_threads(), state.rebuild_chunks);
  if (rebuilt.result == RebuildResult::store_failed) return cannot_keep_aside();
  if (rebuilt.result != RebuildResult::rebuilt) {
    host.print(rebuilt.result == RebuildResult::read_failed ? text::cannot_rebuild_read
                                                            : text::cannot_rebuild_mismatch);
    return repair;
  }
  std::shared_ptr<ByteSource> store;
  if (keeping == Keeping::memory) {
    store = std::make_shared<HeldStore>(std::move(rebuilt.bytes));
  } else if (keeping == Keeping::store) {
    if (!repair.aside->finish(hidden_attribute, 0, 0) ||
        repair.aside->place(Placing::never_replace) != Ending::placed)
      return cannot_keep_aside();
    store = open_source(host, repair.aside_path);
    if (!store) return cannot_keep_aside();
  }
  // What the pass will read is checked as it lies, file by file.
  if (store && !rebuilt_files_match(set, rebuilt, *store)) {
    host.print(text::cannot_rebuild_mismatch);
    return repair;
  }
  hand_over(repair, state, host, mode, set, place, rebuilt, store);
  if (keeping == Keeping::check_only) {
    host.print(text::can_rebuild);
    repair.kind = Repair::checked;
    return repair;
  }
  if (mode == PassMode::test)
    host.print(text::can_rebuild);
  else
    say_used(host, plan.used.size(), set.recovery.size());
  repair.kind = Repair::rebuilt;
  return repair;
}

// Adds the recovery slices of the volumes from `first_volume` on, which lie
// on the disk in the drive, into the running sums.
void add_recovery_on_disk(Host& host, const RecoverySet& set, const SetPlace& place,
                          std::size_t first_volume, RunningRebuild& running) {
  for (std::size_t v = first_volume; v < set.volumes.size(); ++v) {
    auto source = open_source(host, place.directory + set.volumes[v]);
    if (!source) continue;
    for (const RecoverySlice& slice : set.recovery)
      if (slice.volume == v) running.add_recovery(slice.exponent, *source, slice.offset);
  }
}

// The pieces by number that the pass reads from their disks, such as
// "R.0, R.2 to R.5 and R.7".
std::string disk_list(const std::vector<int>& numbers, const SetPlace& place) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (j < i + 2) j = i;  // two in a row read better apart
    std::string run = piece_path(place.prefix, numbers[i]);
    if (j > i) run += " to " + piece_path(place.prefix, numbers[j]);
    runs.push_back(std::move(run));
    i = j + 1;
  }
  std::string list;
  for (std::size_t r = 0; r < runs.size(); ++r)
    list += (r == 0 ? "" : r + 1 == runs.size() ? " and " : ", ") + runs[r];
  return list;
}

// Readies the pass that follows a check on removable media: it asks for
// each disk it reads, the disks are listed, and piece 0's is asked for now,
// as the drive holds the last one checked.
void ready_second_round(RunState& state, Host& host, const RecoverySet& set, const SetPlace& place,
                        Repair& repair) {
  std::vector<int> numbers;
  for (const std::size_t f : said_order(set, place)) {
    const int n = piece_number(set.files[f].name, place.prefix);
    if (n < 0) continue;
    const std::string path = piece_path(state.piece_base, n);
    if (repair.pieces.contains(path)) continue;
    numbers.push_back(n);
    repair.read_again[path] = f;
  }
  repair.set = std::make_shared<const RecoverySet>(set);
  state.removable_input = true;
  if (numbers.empty()) return;
  host.print(text::format(text::disks_again, {disk_list(numbers, place)}));
  const std::string first = piece_path(state.piece_base, 0);
  if (numbers.front() == 0 && host.open_fault(first) != OpenFault::none)
    pause_for_disk(host, first);
}

// Removable media hold one disk at a time, and each disk is asked for at
// most once more: the recovery files on the disk in the drive, and on any
// other disks the user brings, are read first; then every file of the set is
// asked for once and checked, its good slices added into running sums; the
// lost slices are solved from those, in memory, and the pass then asks once
// more for the disks of the pieces it reads.
Repair repair_on_removable_media(RunState& state, Host& host, PassMode mode, Par2Reader& reader,
                                 std::vector<std::string> names_read, RecoverySet set,
                                 const SetPlace& place) {
  Repair repair;
  RunningRebuild running(set, state.rebuild_in_memory);
  add_recovery_on_disk(host, set, place, 0, running);
  while (running.room_for_more()) {
    const DiskAnswer answer = ask_for_disk(host, text::prompt_recovery_disk);
    if (answer != DiskAnswer::go_on) {
      host.print(text::line_end);
      break;
    }
    const std::size_t first_volume = set.volumes.size();
    const std::size_t held = running.recovery_held();
    bool added = false;
    for (const std::string& name : recovery_files(host, place)) {
      if (std::find(names_read.begin(), names_read.end(), name) != names_read.end()) continue;
      if (auto source = open_source(host, place.directory + name)) reader.read(*source, name);
      names_read.push_back(name);
      added = true;
    }
    // The set stays the one first read; only its recovery slices grow.
    if (auto grown = added ? reader.finish() : std::nullopt; grown && grown->id == set.id) {
      set.recovery = std::move(grown->recovery);
      set.volumes = std::move(grown->volumes);
      add_recovery_on_disk(host, set, place, first_volume, running);
    }
    if (running.recovery_held() == held) host.print(text::no_recovery_on_disk);
  }

  const std::vector<std::size_t> order = said_order(set, place);
  std::vector<FileState> states(set.files.size());
  for (const std::size_t f : order) {
    const std::string& name = set.files[f].name;
    std::unique_ptr<ByteSource> source;
    if (plain_name(name)) {
      const std::string path = place.directory + name;
      source = open_source(host, path);
      if (!source) {
        pause_for_disk(host, path);
        source = open_source(host, path);
      }
    }
    states[f] = running.add_file(f, source.get());
  }
  say_damage(host, set, states, order);

  RebuildPlan plan;
  Rebuild rebuilt = running.finish(states, plan);
  say_verdict(host, plan, running.recovery_held());
  // A test on removable media ends here whatever it found, unless all is
  // whole: the pass would only ask for the disks again to say the same.
  repair.kind = mode == PassMode::test ? Repair::checked : Repair::unrepairable;
  if (plan.verdict == RebuildVerdict::whole) {
    repair.kind = Repair::whole;
    ready_second_round(state, host, set, place, repair);
    return repair;
  }
  if (plan.verdict != RebuildVerdict::can_rebuild) return repair;
  const auto store = rebuilt.result == RebuildResult::rebuilt
                         ? std::make_shared<HeldStore>(std::move(rebuilt.bytes))
                         : nullptr;
  if (!store || !rebuilt_files_match(set, rebuilt, *store)) {
    host.print(text::cannot_rebuild_mismatch);
    return repair;
  }
  if (mode == PassMode::test) {
    host.print(text::can_rebuild);
    return repair;
  }
  hand_over(repair, state, host, mode, set, place, rebuilt, store);
  say_used(host, plan.used.size(), running.recovery_held());
  repair.kind = Repair::rebuilt;
  ready_second_round(state, host, set, place, repair);
  return repair;
}

}  // namespace

bool Repair::release() {
  pieces.clear();
  const bool removed = !aside || aside->withdraw();
  aside.reset();
  return removed;
}

bool Repair::matches_recovery(Host& host, const std::string& path) const {
  const auto found = read_again.find(path);
  if (found == read_again.end()) return true;
  const auto source = open_source(host, path);
  return check_file(*set, found->second, source.get()).whole;
}

Repair repair_from_recovery_data(RunState& state, Host& host, PassMode mode) {
  const std::string_view base = state.piece_base;
  SetPlace place;
  place.directory = base.substr(0, directory_part(base, host.conventions()));
  place.prefix = base.substr(place.directory.size());

  const std::vector<std::string> names = recovery_files(host, place);
  if (names.empty()) return {};
  Par2Reader reader(host.worker_threads());
  for (const std::string& name : names)
    if (auto source = open_source(host, place.directory + name)) reader.read(*source, name);
  const std::string listing = names.size() == 1
                                  ? names.front()
                                  : names.front() + " and " + decimal(names.size() - 1) + " more";
  auto set = reader.finish();
  if (!set) {
    host.print(text::format(text::recovery_unusable, {listing}));
    return {};
  }
  host.print(text::format(text::recovery_found, {listing}));
  if (input_medium(state, host) == DriveClass::removable)
    return repair_on_removable_media(state, host, mode, reader, names, std::move(*set), place);
  return repair_on_fixed_media(state, host, mode, *set, place);
}

}  // namespace meldry
