// Finding the recovery files, checking the set's files and the rebuild.
#include "join/repair.h"

#include <algorithm>
#include <string_view>

#include "join/drive_check.h"
#include "pieces/naming.h"
#include "platform/ascii.h"
#include "platform/hidden_name.h"
#include "recovery/par2_reader.h"
#include "recovery/rebuild.h"
#include "text/messages.h"

namespace meldry {
namespace {

// True for `prefix` + "par2" and `prefix` + "vol" ... ".par2".
bool is_recovery_file(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() || !same_ascii_letters(name.substr(0, prefix.size()), prefix))
    return false;
  const std::string_view rest = name.substr(prefix.size());
  if (same_ascii_letters(rest, "par2")) return true;
  return rest.size() > 8 && same_ascii_letters(rest.substr(0, 3), "vol") &&
         same_ascii_letters(rest.substr(rest.size() - 5), ".par2");
}

// The piece number that `name` gives with `prefix`, or -1.
int piece_number(std::string_view name, std::string_view prefix) {
  for (int n = 0; n < max_pieces; ++n)
    if (same_ascii_letters(name, piece_path(prefix, n))) return n;
  return -1;
}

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

}  // namespace

bool Repair::release() {
  pieces.clear();
  const bool removed = !aside || aside->withdraw();
  aside.reset();
  return removed;
}

Repair repair_from_recovery_data(RunState& state, Host& host, PassMode mode) {
  Repair repair;
  const std::string_view base = state.piece_base;
  const auto cut = base.find_last_of(host.conventions().dir_endings);
  const std::string directory(base.substr(0, cut == std::string_view::npos ? 0 : cut + 1));
  const std::string prefix(base.substr(directory.size()));

  const auto listed = host.list_directory(directory);
  if (!listed) return repair;
  std::vector<std::string> names;
  for (const std::string& name : *listed)
    if (is_recovery_file(name, prefix)) names.push_back(name);
  if (names.empty()) return repair;
  if (input_medium(state, host) == DriveClass::removable) return repair;
  // The index file first, then the volumes in the order of their names.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::pair(a.size(), a) < std::pair(b.size(), b);
  });

  Par2Reader reader;
  for (const std::string& name : names)
    if (auto source = open_source(host, directory + name)) reader.read(*source, name);
  const std::string listing = names.size() == 1
                                  ? names.front()
                                  : names.front() + " and " + decimal(names.size() - 1) + " more";
  const auto set = reader.finish();
  if (!set) {
    host.print(text::format(text::recovery_unusable, {listing}));
    return repair;
  }
  host.print(text::format(text::recovery_found, {listing}));

  DirectoryFiles files(host, directory, *set);
  const std::vector<FileState> states = check_files(*set, files, host.worker_threads());
  // Said in the order of the pieces, then any other files by name.
  std::vector<std::size_t> order(set->files.size());
  for (std::size_t f = 0; f < order.size(); ++f) order[f] = f;
  const auto rank = [&](std::size_t f) {
    const int n = piece_number(set->files[f].name, prefix);
    return std::pair(n < 0 ? max_pieces : n, std::string_view(set->files[f].name));
  };
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  for (const std::size_t f : order) {
    const FileState& state_of = states[f];
    if (state_of.whole) continue;
    const std::string& name = set->files[f].name;
    const std::size_t bad = state_of.slice_good.size() - state_of.good_slices();
    if (!state_of.found)
      host.print(text::format(text::recovery_missing, {name}));
    else if (bad == 0)
      host.print(text::format(text::recovery_wrong_length, {name}));
    else
      host.print(text::format(text::recovery_damaged,
                              {name, decimal(bad), decimal(state_of.slice_good.size())}));
  }

  const RebuildPlan plan = plan_rebuild(*set, states);
  repair.kind = Repair::unrepairable;
  switch (plan.verdict) {
    case RebuildVerdict::whole:
      host.print(text::recovery_all_whole);
      repair.kind = Repair::whole;
      return repair;
    case RebuildVerdict::too_few_slices:
      host.print(text::format(text::cannot_rebuild_too_few,
                              {decimal(plan.lost.size()), decimal(set->recovery.size())}));
      return repair;
    case RebuildVerdict::unsolvable:
      host.print(text::cannot_rebuild_unsolvable);
      return repair;
    case RebuildVerdict::too_large:
      host.print(text::cannot_rebuild_too_large);
      return repair;
    case RebuildVerdict::can_rebuild:
      break;
  }
  // Small rebuilds are kept in memory. A larger one goes into a file aside
  // in a restore; a test only checks it, as it writes nothing.
  const bool in_memory =
      rebuild_store_size(*set, states) + std::max(set->slice_size, rebuild_batch_memory) <=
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
    if (!state.output_directory.empty())
      repair.aside = start_aside(host, state.output_directory, set->id, aside_name);
    if (!repair.aside) return cannot_keep_aside();
    repair.aside_path = state.output_directory + aside_name;
    aside_store = std::make_unique<AsideStore>(*repair.aside);
  }
  Rebuild rebuilt = rebuild(*set, states, plan, files, keeping, aside_store.get(),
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
  if (store && !rebuilt_files_match(*set, rebuilt, *store)) {
    host.print(text::cannot_rebuild_mismatch);
    return repair;
  }
  std::sort(
      rebuilt.files.begin(), rebuilt.files.end(),
      [&](const RebuiltFile& a, const RebuiltFile& b) { return rank(a.file) < rank(b.file); });
  for (const RebuiltFile& file : rebuilt.files) {
    const std::string& name = set->files[file.file].name;
    const int n = piece_number(name, prefix);
    if (n < 0) continue;
    if (mode == PassMode::restore) host.print(text::format(text::rebuilt_piece, {name}));
    if (store)
      repair.pieces[piece_path(state.piece_base, n)] =
          RebuiltPiece{store, rebuilt.layout, file.first_slot, set->files[file.file].length};
  }
  if (keeping == Keeping::check_only) {
    host.print(text::can_rebuild);
    repair.kind = Repair::checked;
    return repair;
  }
  if (mode == PassMode::test)
    host.print(text::can_rebuild);
  else
    host.print(text::format(text::recovery_used,
                            {decimal(plan.used.size()), decimal(set->recovery.size())}));
  repair.kind = Repair::rebuilt;
  return repair;
}

}  // namespace meldry
