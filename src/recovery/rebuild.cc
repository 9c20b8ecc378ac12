// The check of each file, the choice and inversion of the matrix, and the
// rebuild through the region multiply-add.
#include "recovery/rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>

#include "recovery/crc32.h"
#include "recovery/galois.h"
#include "recovery/parallel.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

// Reads slice `slice` of a file into `buffer` (slice_size bytes), padding it
// with zeros. False when the read fails or the file ends early.
bool read_slice(ByteSource& source, const RecoverySet& set, const RecoveryFile& file,
                std::size_t slice, std::span<std::byte> buffer) {
  return read_padded_at(source, slice * set.slice_size, file.length, buffer);
}

bool slice_matches(std::span<const std::byte> slice, const SliceHash& hash) {
  return crc32_update(0, slice) == hash.crc && md5_of(slice) == hash.md5;
}

// The basis of the equations chosen so far, kept reduced: each row has a
// leading 1 in its pivot column, and no other row has anything there.
struct Basis {
  std::size_t width;
  std::vector<std::vector<std::uint16_t>> rows;
  std::vector<std::size_t> pivots;

  // Reduces `row` by the basis; true and kept when something is left.
  bool add(std::vector<std::uint16_t> row) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::uint16_t f = row[pivots[r]];
      if (f)
        for (std::size_t c = 0; c < width; ++c) row[c] ^= gf_multiply(f, rows[r][c]);
    }
    const auto lead = std::find_if(row.begin(), row.end(), [](std::uint16_t v) { return v != 0; });
    if (lead == row.end()) return false;
    const std::uint16_t scale = gf_inverse(*lead);
    for (auto& v : row) v = gf_multiply(v, scale);
    const auto pivot = static_cast<std::size_t>(lead - row.begin());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::uint16_t f = rows[r][pivot];
      if (f)
        for (std::size_t c = 0; c < width; ++c) rows[r][c] ^= gf_multiply(f, row[c]);
    }
    rows.push_back(std::move(row));
    pivots.push_back(pivot);
    return true;
  }
};

// Inverts the n x n matrix `a` (row major) by Gauss-Jordan elimination.
// False when it is singular.
bool invert(std::vector<std::uint16_t> a, std::size_t n, std::vector<std::uint16_t>& inverse) {
  inverse.assign(n * n, 0);
  for (std::size_t i = 0; i < n; ++i) inverse[i * n + i] = 1;
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    while (pivot < n && a[pivot * n + col] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col)
      for (std::size_t c = 0; c < n; ++c) {
        std::swap(a[pivot * n + c], a[col * n + c]);
        std::swap(inverse[pivot * n + c], inverse[col * n + c]);
      }
    const std::uint16_t scale = gf_inverse(a[col * n + col]);
    for (std::size_t c = 0; c < n; ++c) {
      a[col * n + c] = gf_multiply(a[col * n + c], scale);
      inverse[col * n + c] = gf_multiply(inverse[col * n + c], scale);
    }
    for (std::size_t r = 0; r < n; ++r) {
      const std::uint16_t f = a[r * n + col];
      if (r == col || f == 0) continue;
      for (std::size_t c = 0; c < n; ++c) {
        a[r * n + c] ^= gf_multiply(f, a[col * n + c]);
        inverse[r * n + c] ^= gf_multiply(f, inverse[col * n + c]);
      }
    }
  }
  return true;
}

}  // namespace

std::size_t FileState::good_slices() const {
  return static_cast<std::size_t>(std::count(slice_good.begin(), slice_good.end(), true));
}

namespace {

// One slice of a file to check, read through `source`.
struct SliceCheck {
  ByteSource* source;
  std::size_t file;
  std::size_t slice;
};

// The slices are hashed check_lanes at a time, a part of each in turn, so
// that their MD5s run side by side in the processor's vectors.
constexpr std::size_t check_lanes = 16;

// For each of `checks`, whether the slice reads whole and matches its hashes.
std::vector<bool> check_slices(const RecoverySet& set, std::span<const SliceCheck> checks) {
  std::vector<bool> good(checks.size(), false);
  const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(set.slice_size, 1 << 16));
  std::vector<std::byte> buffer(std::min(check_lanes, checks.size()) * part);
  for (std::size_t first = 0; first < checks.size(); first += check_lanes) {
    const std::size_t n = std::min(check_lanes, checks.size() - first);
    std::vector<Md5> md5(n);
    std::vector<std::uint32_t> crc(n, 0);
    std::vector<bool> read(n, true);
    std::vector<std::span<const std::byte>> parts(n);
    for (std::uint64_t at = 0; at < set.slice_size; at += part) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(part, set.slice_size - at));
      for (std::size_t i = 0; i < n; ++i) {
        parts[i] = {};
        if (!read[i]) continue;
        const SliceCheck& check = checks[first + i];
        const std::span<std::byte> into = std::span(buffer).subspan(i * part, length);
        if (!read_padded_at(*check.source, check.slice * set.slice_size + at,
                            set.files[check.file].length, into)) {
          read[i] = false;
          continue;
        }
        crc[i] = crc32_update(crc[i], into);
        parts[i] = into;
      }
      Md5::update_each(md5, parts);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const SliceCheck& check = checks[first + i];
      const SliceHash& hash = set.files[check.file].slices[check.slice];
      good[first + i] = read[i] && crc[i] == hash.crc && md5[i].finish() == hash.md5;
    }
  }
  return good;
}

// The slices of some files to check, and the files that were found.
struct CheckGroup {
  std::vector<SliceCheck> checks;
  std::vector<std::pair<std::size_t, ByteSource*>> found;

  // Adds the slices of set.files[file], to read through `source` (nullptr:
  // the file is missing, and so are its slices).
  void add(const RecoverySet& set, std::size_t file, ByteSource* source, FileState& state) {
    state.slice_good.assign(set.files[file].slices.size(), false);
    if (!source) return;
    state.found = true;
    found.emplace_back(file, source);
    for (std::size_t s = 0; s < set.files[file].slices.size(); ++s)
      checks.push_back({source, file, s});
  }

  // Gives `states` the answers, and each file found its verdict. The
  // slices' MD5s cover every byte of a file of the right length, so a
  // second pass for the whole file's MD5 would add nothing but time.
  void check(const RecoverySet& set, std::span<FileState> states) const {
    const std::vector<bool> good = check_slices(set, checks);
    for (std::size_t c = 0; c < checks.size(); ++c)
      states[checks[c].file].slice_good[checks[c].slice] = good[c];
    for (const auto& [f, source] : found)
      states[f].whole = source->size() == set.files[f].length &&
                        states[f].good_slices() == set.files[f].slices.size();
  }
};

}  // namespace

FileState check_file(const RecoverySet& set, std::size_t index, ByteSource* source) {
  std::vector<FileState> states(set.files.size());
  CheckGroup group;
  group.add(set, index, source, states[index]);
  group.check(set, states);
  return std::move(states[index]);
}

namespace {

// The threads a pass may use when each holds up to `per_thread` files open,
// and how many each may then hold: together within files.open_at_once().
std::pair<unsigned, std::size_t> threads_and_files(const SetFiles& files, unsigned threads,
                                                   std::size_t per_thread) {
  const std::size_t room = std::max<std::size_t>(files.open_at_once(), 1);
  const auto used =
      static_cast<unsigned>(std::clamp<std::size_t>(room / per_thread, 1, std::max(threads, 1u)));
  return {used, std::clamp<std::size_t>(room / used, 1, per_thread)};
}

}  // namespace

std::vector<FileState> check_files(const RecoverySet& set, SetFiles& files, unsigned threads) {
  std::size_t open_most = 0;
  std::tie(threads, open_most) = threads_and_files(files, threads, check_lanes);
  std::vector<FileState> states(set.files.size());
  std::atomic<std::size_t> next{0};
  // Each thread takes files until it has a slice for every MD5 lane.
  in_parallel(threads, threads, [&](std::size_t, std::size_t) {
    for (;;) {
      std::vector<std::unique_ptr<ByteSource>> sources;
      CheckGroup group;
      for (std::size_t f; group.checks.size() < check_lanes && sources.size() < open_most &&
                          (f = next++) < states.size();) {
        sources.push_back(files.open_file(f));
        group.add(set, f, sources.back().get(), states[f]);
      }
      if (sources.empty()) return;
      group.check(set, states);
    }
  });
  // A file that would not open beside the others held open (the process
  // may be short of descriptors) is tried once more alone.
  for (std::size_t f = 0; f < states.size(); ++f)
    if (!states[f].found)
      if (auto source = files.open_file(f)) states[f] = check_file(set, f, source.get());
  return states;
}

RebuildPlan plan_rebuild(const RecoverySet& set, std::span<const FileState> states) {
  RebuildPlan plan;
  bool any = false;
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    if (states[f].whole) continue;
    any = true;
    for (std::size_t s = 0; s < set.files[f].slices.size(); ++s)
      if (!states[f].slice_good[s]) plan.lost.push_back(set.files[f].first_slice + s);
  }
  if (!any) return plan;
  const std::size_t m = plan.lost.size();
  const std::uint64_t slots = rebuild_store_size(set, states) / set.slice_size;
  const std::uint64_t chunk = std::min(set.slice_size, min_rebuild_chunk);
  if (m > max_lost_slices || (slots + 1) * chunk > rebuild_chunk_memory) {
    plan.verdict = RebuildVerdict::too_large;
    return plan;
  }
  if (m > set.recovery.size()) {
    plan.verdict = RebuildVerdict::too_few_slices;
    return plan;
  }
  // Each recovery slice is one equation in the lost slices: its coefficient
  // for lost slice j is that slice's constant to the recovery exponent. The
  // first ones that add something to those chosen before are used.
  Basis basis{m, {}, {}};
  std::vector<std::uint16_t> matrix;
  for (std::size_t k = 0; k < set.recovery.size() && plan.used.size() < m; ++k) {
    std::vector<std::uint16_t> row(m);
    for (std::size_t j = 0; j < m; ++j)
      row[j] = gf_power(gf_slice_constant(plan.lost[j]), set.recovery[k].exponent);
    if (!basis.add(row)) continue;
    plan.used.push_back(k);
    matrix.insert(matrix.end(), row.begin(), row.end());
  }
  std::vector<std::uint16_t> inverse;
  if (plan.used.size() < m || !invert(std::move(matrix), m, inverse)) {
    plan.verdict = RebuildVerdict::unsolvable;
    plan.used.clear();
    return plan;
  }
  plan.inverse = std::move(inverse);
  plan.verdict = RebuildVerdict::can_rebuild;
  return plan;
}

std::uint64_t StoreLayout::offset(std::uint64_t slot, std::uint64_t at) const {
  const std::uint64_t pass = at / chunk;
  const std::uint64_t length = std::min(chunk, slice_size - pass * chunk);
  return pass * chunk * slots + slot * length + at % chunk;
}

std::uint64_t StoreLayout::run(std::uint64_t at) const {
  return std::min(chunk - at % chunk, slice_size - at);
}

std::int64_t RebuiltSource::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  if (offset >= length_) return 0;
  buffer = buffer.first(std::min<std::uint64_t>(buffer.size(), length_ - offset));
  for (std::size_t done = 0; done < buffer.size();) {
    const std::uint64_t at = offset + done;
    const std::uint64_t in_slice = at % layout_.slice_size;
    const std::size_t n = std::min<std::uint64_t>(buffer.size() - done, layout_.run(in_slice));
    const std::uint64_t slot = first_slot_ + at / layout_.slice_size;
    if (!read_exactly_at(store_, layout_.offset(slot, in_slice), buffer.subspan(done, n)))
      return -1;
    done += n;
  }
  return static_cast<std::int64_t>(buffer.size());
}

std::uint64_t rebuild_store_size(const RecoverySet& set, std::span<const FileState> states) {
  std::uint64_t slices = 0;
  for (std::size_t f = 0; f < set.files.size(); ++f)
    if (!states[f].whole) slices += set.files[f].slices.size();
  return slices * set.slice_size;
}

namespace {

// What one pass of a rebuild reads: a used recovery slice or a good slice of
// a file, where its bytes end in that file (the rest of it is zeros), and
// the slot it is kept in, if it is one of a file being rebuilt.
struct RebuildInput {
  bool recovery;  // set.volumes[source], else set.files[source]
  std::size_t source;
  std::uint64_t start;     // where the slice begins in that file
  std::uint64_t end;       // where its bytes end there: the slice's end or the file's
  std::uint64_t slot;      // its slot, or no_slot
  std::uint32_t exponent;  // a recovery slice's: its index into plan.used
  std::uint32_t index;     // a good slice's: its index in the whole set
};
constexpr std::uint64_t no_slot = ~std::uint64_t{0};

// Every thread reads group_inputs inputs at a time, a stretch of at most
// stretch_most bytes of each, and adds them into each lost slice's stretch
// while all of it is in cache.
constexpr std::size_t group_inputs = 16;
constexpr std::size_t stretch_most = std::size_t{16} << 10;

// The inputs of every pass: the used recovery slices, then the good slices
// of the set in its order (only those of the files rebuilt, when nothing is
// lost: they are only kept).
std::vector<RebuildInput> rebuild_inputs(const RecoverySet& set, std::span<const FileState> states,
                                         const RebuildPlan& plan,
                                         std::span<const std::size_t> slot_of_file) {
  std::vector<RebuildInput> inputs;
  for (std::size_t k = 0; k < plan.used.size(); ++k) {
    const RecoverySlice& slice = set.recovery[plan.used[k]];
    inputs.push_back({true, slice.volume, slice.offset, slice.offset + set.slice_size, no_slot,
                      static_cast<std::uint32_t>(k), 0});
  }
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    const RecoveryFile& file = set.files[f];
    if (states[f].whole && plan.lost.empty()) continue;
    for (std::size_t s = 0; s < file.slices.size(); ++s) {
      if (!states[f].slice_good[s]) continue;
      const std::uint64_t start = s * set.slice_size;
      inputs.push_back({false, f, start, std::min(start + set.slice_size, file.length),
                        states[f].whole ? no_slot : slot_of_file[f] + s, 0,
                        static_cast<std::uint32_t>(file.first_slice + s)});
    }
  }
  return inputs;
}

// What each lost slice takes of each input in [first, last):
// factors[j * (last - first) + i - first]. lost_j = sum over used k of
// inverse[j][k] * (recovery_k + sum over good slices i of
// constant_i^exponent_k * slice_i).
void rebuild_factors(const RecoverySet& set, const RebuildPlan& plan,
                     std::span<const RebuildInput> inputs, std::size_t first, std::size_t last,
                     unsigned threads, std::vector<std::uint16_t>& factors) {
  const std::size_t m = plan.lost.size();
  const std::size_t width = last - first;
  factors.assign(m * width, 0);
  in_parallel(width, threads, [&](std::size_t from, std::size_t to) {
    std::vector<std::uint16_t> powers(m);
    for (std::size_t i = from; i < to; ++i) {
      const RebuildInput& input = inputs[first + i];
      if (input.recovery) {
        for (std::size_t j = 0; j < m; ++j)
          factors[j * width + i] = plan.inverse[j * m + input.exponent];
        continue;
      }
      const std::uint16_t constant = gf_slice_constant(input.index);
      for (std::size_t k = 0; k < m; ++k)
        powers[k] = gf_power(constant, set.recovery[plan.used[k]].exponent);
      for (std::size_t j = 0; j < m; ++j) {
        std::uint16_t factor = 0;
        for (std::size_t k = 0; k < m; ++k)
          factor ^= gf_multiply(plan.inverse[j * m + k], powers[k]);
        factors[j * width + i] = factor;
      }
    }
  });
}

// Opens the files of a thread's group of inputs, each once: inputs of one
// file lie next to each other. nullptr for one that cannot be opened.
void open_group(SetFiles& files, std::span<const RebuildInput> group,
                std::vector<std::unique_ptr<ByteSource>>& opened, ByteSource** sources) {
  opened.clear();
  for (std::size_t t = 0; t < group.size(); ++t) {
    const RebuildInput& input = group[t];
    if (t == 0 || input.recovery != group[t - 1].recovery || input.source != group[t - 1].source)
      opened.push_back(input.recovery ? files.open_volume(input.source)
                                      : files.open_file(input.source));
    sources[t] = opened.back().get();
  }
}

}  // namespace

Rebuild rebuild(const RecoverySet& set, std::span<const FileState> states, const RebuildPlan& plan,
                SetFiles& files, Keeping keeping, RebuildStore* store, unsigned threads,
                std::uint64_t chunk_memory, std::uint64_t factor_memory) {
  const std::size_t m = plan.lost.size();
  const std::uint64_t size = set.slice_size;
  const RegionKernel& kernel = region_kernel();
  // Each thread holds the files of a group of inputs open.
  std::size_t group_size = 0;
  std::tie(threads, group_size) = threads_and_files(files, threads, group_inputs);
  Rebuild done;
  done.layout.slice_size = size;
  done.layout.slots = rebuild_store_size(set, states) / size;
  std::vector<std::size_t> slot_of_file(set.files.size());
  for (std::size_t f = 0, slot = 0; f < set.files.size(); ++f) {
    slot_of_file[f] = slot;
    if (states[f].whole) continue;
    done.files.push_back({f, slot});
    slot += set.files[f].slices.size();
  }
  std::vector<std::size_t> lost_slot(m);
  for (std::size_t j = 0; j < m; ++j) {
    const auto file = std::find_if(set.files.begin(), set.files.end(), [&](const RecoveryFile& f) {
      return plan.lost[j] >= f.first_slice && plan.lost[j] < f.first_slice + f.slices.size();
    });
    const auto f = static_cast<std::size_t>(file - set.files.begin());
    lost_slot[j] = slot_of_file[f] + (plan.lost[j] - file->first_slice);
  }

  // One pass when every slot and a slice to read through fit the memory
  // allowed; else chunks of a multiple of 64 bytes that do.
  const std::uint64_t slots = done.layout.slots;
  std::uint64_t chunk = size;
  if (keeping != Keeping::memory && (slots + 1) * size > chunk_memory)
    chunk = std::max(std::min(size, min_rebuild_chunk), chunk_memory / (slots + 1) / 64 * 64);
  done.layout.chunk = chunk;

  const std::vector<RebuildInput> inputs = rebuild_inputs(set, states, plan, slot_of_file);
  // The factors of as many inputs as fit factor_memory are worked out at a
  // time: once in all when every input's fit, else again in every pass.
  const std::size_t per_stripe = static_cast<std::size_t>(std::max<std::uint64_t>(
      group_inputs, m ? factor_memory / (2 * m) / group_inputs * group_inputs : inputs.size()));
  std::vector<std::uint16_t> factors;
  std::size_t factors_from = ~std::size_t{0};
  // Each thread's stretches of group_inputs inputs fit rebuild_batch_memory.
  // The portable kernel works out two tables of 256 products every call,
  // which a stretch of 16 KiB hardly outweighs: it takes what the memory
  // allows.
  const std::uint64_t longest =
      &kernel == &region_split_table_kernel ? rebuild_batch_memory : stretch_most;
  const auto stretch = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      rebuild_batch_memory / threads / group_inputs / 64 * 64, 64, longest));

  std::vector<std::byte> block(static_cast<std::size_t>(slots * chunk));
  std::vector<Md5> md5(m);
  std::vector<std::uint32_t> crc(m, 0);
  const auto fail = [](RebuildResult result) { return Rebuild{result, {}, {}, {}}; };

  for (std::uint64_t from = 0; from < size; from += chunk) {
    const std::size_t length = static_cast<std::size_t>(std::min(chunk, size - from));
    const auto slot_chunk = [&](std::uint64_t slot) { return block.data() + slot * length; };
    std::atomic<bool> failed{false};
    // The threads split the chunk's bytes, so each adds into its own
    // stretch of every lost slice and reads its own stretch of every input.
    const std::size_t units = (length + 63) / 64;
    for (std::size_t first = 0; first < inputs.size(); first += per_stripe) {
      const std::size_t last = std::min(inputs.size(), first + per_stripe);
      if (m && factors_from != first) {
        rebuild_factors(set, plan, inputs, first, last, threads, factors);
        factors_from = first;
      }
      const std::size_t width = last - first;
      in_parallel(units, threads, [&](std::size_t unit_first, std::size_t unit_last) {
        const std::size_t begin = unit_first * 64;
        const std::size_t end = std::min(length, unit_last * 64);
        if (first == 0)
          for (const std::size_t slot : lost_slot)
            std::fill(slot_chunk(slot) + begin, slot_chunk(slot) + end, std::byte{0});
        std::vector<std::byte> buffers(group_inputs * stretch);
        const std::byte* sources[group_inputs];
        ByteSource* readers[group_inputs];
        std::vector<std::unique_ptr<ByteSource>> opened;
        for (std::size_t group = first; group < last; group += group_size) {
          const std::size_t n = std::min(group_size, last - group);
          open_group(files, std::span(inputs).subspan(group, n), opened, readers);
          for (std::size_t at = begin; at < end; at += stretch) {
            const std::size_t run = std::min(stretch, end - at);
            const std::uint64_t offset = from + at;
            for (std::size_t t = 0; t < n; ++t) {
              const RebuildInput& input = inputs[group + t];
              std::byte* into = input.slot == no_slot ? buffers.data() + t * stretch
                                                      : slot_chunk(input.slot) + at;
              if (failed || !readers[t] ||
                  !read_padded_at(*readers[t], input.start + offset, input.end,
                                  std::span(into, run))) {
                failed = true;
                return;
              }
              sources[t] = into;
            }
            for (std::size_t j = 0; j < m; ++j)
              for (std::size_t t = 0; t < n; t += region_many_most)
                region_multiply_many(kernel, factors.data() + j * width + (group - first) + t,
                                     sources + t, std::min(region_many_most, n - t),
                                     slot_chunk(lost_slot[j]) + at, run);
          }
        }
      });
      if (failed) return fail(RebuildResult::read_failed);
    }

    // The lost slices' chunks are hashed check_lanes at a time, side by side.
    in_parallel((m + check_lanes - 1) / check_lanes, threads, [&](std::size_t g, std::size_t end) {
      for (; g < end; ++g) {
        const std::size_t n = std::min(check_lanes, m - g * check_lanes);
        std::vector<std::span<const std::byte>> parts(n);
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t j = g * check_lanes + i;
          parts[i] = {slot_chunk(lost_slot[j]), length};
          crc[j] = crc32_update(crc[j], parts[i]);
        }
        Md5::update_each(std::span(md5).subspan(g * check_lanes, n), parts);
      }
    });
    if (keeping == Keeping::store &&
        !store->append(std::span(block).first(static_cast<std::size_t>(slots * length))))
      return fail(RebuildResult::store_failed);
  }

  // Nothing leaves here that does not match the hashes the set gives.
  for (std::size_t j = 0; j < m; ++j) {
    const auto slot = std::upper_bound(done.files.begin(), done.files.end(), lost_slot[j],
                                       [](std::size_t at, const RebuiltFile& file) {
                                         return at < file.first_slot;
                                       }) -
                      1;
    const SliceHash& hash = set.files[slot->file].slices[lost_slot[j] - slot->first_slot];
    if (crc[j] != hash.crc || md5[j].finish() != hash.md5)
      return fail(RebuildResult::hash_mismatch);
  }
  if (keeping == Keeping::memory) done.bytes = std::move(block);
  return done;
}

namespace {
// One slice of the memory is kept for the buffer a file too large to keep
// is read through; the sums and the kept files share the rest.
std::uint64_t beside_one_slice(std::uint64_t memory, std::uint64_t slice_size) {
  return memory > slice_size ? memory - slice_size : 0;
}
}  // namespace

RunningRebuild::RunningRebuild(const RecoverySet& set, std::uint64_t memory)
    : set_(set),
      sums_room_(beside_one_slice(memory, set.slice_size) / 2),
      files_room_(beside_one_slice(memory, set.slice_size) - sums_room_) {}

bool RunningRebuild::room_for_more() const {
  return (exponents_.size() + 1) * set_.slice_size <= sums_room_;
}

bool RunningRebuild::add_recovery(std::uint32_t exponent, ByteSource& volume,
                                  std::uint64_t offset) {
  if (files_added_ || std::find(exponents_.begin(), exponents_.end(), exponent) != exponents_.end())
    return false;
  if (!room_for_more()) {
    left_out_ = true;
    return false;
  }
  std::vector<std::byte> data(set_.slice_size);
  if (!read_exactly_at(volume, offset, data)) return false;
  exponents_.push_back(exponent);
  sums_.push_back(std::move(data));
  return true;
}

FileState RunningRebuild::add_file(std::size_t index, ByteSource* source) {
  files_added_ = true;
  const RecoveryFile& file = set_.files[index];
  const std::uint64_t size = set_.slice_size;
  const std::uint64_t bytes = file.slices.size() * size;
  // The file is read into where it would be kept, and given back when it is
  // whole; one too large for what is left is read a slice at a time.
  const bool fits = !too_large_ && kept_.size() + bytes <= files_room_;
  const std::size_t at = kept_.size();
  std::vector<std::byte> one;
  if (fits) {
    kept_.reserve(static_cast<std::size_t>(files_room_));
    kept_.resize(static_cast<std::size_t>(at + bytes));
  } else {
    one.resize(static_cast<std::size_t>(size));
  }
  const auto multiply_add = region_kernel().multiply_add;
  FileState state;
  state.slice_good.assign(file.slices.size(), false);
  if (source) {
    state.found = true;
    for (std::size_t s = 0; s < file.slices.size(); ++s) {
      const std::span<std::byte> slice =
          fits ? std::span(kept_).subspan(static_cast<std::size_t>(at + s * size),
                                          static_cast<std::size_t>(size))
               : std::span(one);
      if (!read_slice(*source, set_, file, s, slice) || !slice_matches(slice, file.slices[s]))
        continue;
      state.slice_good[s] = true;
      const std::uint16_t constant = gf_slice_constant(file.first_slice + s);
      for (std::size_t k = 0; k < sums_.size(); ++k)
        multiply_add(gf_power(constant, exponents_[k]), slice.data(), sums_[k].data(),
                     slice.size());
    }
    state.whole = source->size() == file.length && state.good_slices() == file.slices.size();
  }
  if (state.whole) {
    kept_.resize(at);
  } else if (fits) {
    files_.push_back({index, at / size});
  } else {
    too_large_ = true;
  }
  return state;
}

Rebuild RunningRebuild::finish(std::span<const FileState> states, RebuildPlan& plan) {
  RecoverySet held = set_;
  held.recovery.clear();
  for (const std::uint32_t exponent : exponents_) held.recovery.push_back({exponent, 0, 0});
  plan = plan_rebuild(held, states);
  // What more memory would have rebuilt is too large, not beyond the data.
  if ((too_large_ && plan.verdict == RebuildVerdict::can_rebuild) ||
      (left_out_ && plan.verdict == RebuildVerdict::too_few_slices))
    plan.verdict = RebuildVerdict::too_large;
  Rebuild done;
  if (plan.verdict != RebuildVerdict::can_rebuild) return done;
  const std::uint64_t size = set_.slice_size;
  const auto multiply_add = region_kernel().multiply_add;
  const std::size_t m = plan.lost.size();
  // With every good slice added, sum k is the sum over the lost slices j of
  // constant_j^exponent_k * slice_j, so lost_j = sum over k of
  // inverse[j][k] * sum_k.
  for (std::size_t j = 0; j < m; ++j) {
    const auto file = std::find_if(files_.begin(), files_.end(), [&](const RebuiltFile& f) {
      const RecoveryFile& in = set_.files[f.file];
      return plan.lost[j] >= in.first_slice && plan.lost[j] < in.first_slice + in.slices.size();
    });
    const std::size_t s = plan.lost[j] - set_.files[file->file].first_slice;
    const std::span<std::byte> slot = std::span(kept_).subspan(
        static_cast<std::size_t>((file->first_slot + s) * size), static_cast<std::size_t>(size));
    std::fill(slot.begin(), slot.end(), std::byte{0});
    for (std::size_t k = 0; k < m; ++k)
      multiply_add(plan.inverse[j * m + k], sums_[plan.used[k]].data(), slot.data(), slot.size());
    if (!slice_matches(slot, set_.files[file->file].slices[s])) {
      done.result = RebuildResult::hash_mismatch;
      return done;
    }
  }
  done.layout = {size, size, kept_.size() / size};
  done.files = files_;
  done.bytes = std::move(kept_);
  return done;
}

bool rebuilt_files_match(const RecoverySet& set, const Rebuild& rebuilt, ByteSource& store) {
  constexpr std::size_t part = std::size_t{1} << 16;
  std::vector<std::byte> buffer(std::min(check_lanes, rebuilt.files.size()) * part);
  for (std::size_t first = 0; first < rebuilt.files.size(); first += check_lanes) {
    const std::size_t n = std::min(check_lanes, rebuilt.files.size() - first);
    std::vector<RebuiltSource> sources;
    sources.reserve(n);
    std::vector<Md5> md5(n);
    std::vector<std::span<const std::byte>> parts(n);
    for (std::size_t i = 0; i < n; ++i) {
      const RebuiltFile& file = rebuilt.files[first + i];
      sources.emplace_back(store, rebuilt.layout, file.first_slot, set.files[file.file].length);
    }
    for (std::uint64_t at = 0;; at += part) {
      bool more = false;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t left = sources[i].size() - std::min(at, sources[i].size());
        const auto into = std::span(buffer).subspan(
            i * part, static_cast<std::size_t>(std::min<std::uint64_t>(part, left)));
        if (!read_exactly_at(sources[i], at, into)) return false;
        parts[i] = into;
        more = more || !into.empty();
      }
      if (!more) break;
      Md5::update_each(md5, parts);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (md5[i].finish() != set.files[rebuilt.files[first + i].file].md5) return false;
  }
  return true;
}

}  // namespace meldry
