// The check of each file, the choice and inversion of the matrix, and the
// rebuild through the region multiply-add.
#include "recovery/rebuild.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "recovery/crc32.h"
#include "recovery/galois.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

// The bytes of slice `slice` of a file `length` bytes long that lie in the
// file; the rest of the slice is zeros.
std::uint64_t bytes_in_slice(std::uint64_t length, std::uint64_t slice_size, std::size_t slice) {
  const std::uint64_t start = slice * slice_size;
  return std::min(slice_size, length - start);
}

// Reads slice `slice` of a file into `buffer` (slice_size bytes), padding it
// with zeros. False when the read fails or the file ends early.
bool read_slice(ByteSource& source, const RecoverySet& set, const RecoveryFile& file,
                std::size_t slice, std::span<std::byte> buffer) {
  const std::uint64_t in_file = bytes_in_slice(file.length, set.slice_size, slice);
  const std::span<std::byte> padding = buffer.subspan(in_file);
  std::fill(padding.begin(), padding.end(), std::byte{0});
  return read_exactly_at(source, slice * set.slice_size, buffer.first(in_file));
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

// Runs work(first, last) over [0, count) cut into up to `threads` ranges,
// all but the first on threads of their own, and waits for all of them.
void in_parallel(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t parts = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  std::vector<std::thread> helpers;
  for (std::size_t p = 1; p < parts; ++p)
    helpers.emplace_back(
        [&work, p, parts, count] { work(count * p / parts, count * (p + 1) / parts); });
  work(0, count / parts);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

std::size_t FileState::good_slices() const {
  return static_cast<std::size_t>(std::count(slice_good.begin(), slice_good.end(), true));
}

FileState check_file(const RecoverySet& set, std::size_t index, ByteSource* source) {
  const RecoveryFile& file = set.files[index];
  FileState state;
  state.slice_good.assign(file.slices.size(), false);
  if (!source) return state;
  state.found = true;
  std::vector<std::byte> buffer(set.slice_size);
  for (std::size_t s = 0; s < file.slices.size(); ++s)
    state.slice_good[s] =
        read_slice(*source, set, file, s, buffer) && slice_matches(buffer, file.slices[s]);
  // The slices' MD5s cover every byte of a file of the right length, so a
  // second pass for the whole file's MD5 would add nothing but time.
  state.whole = source->size() == file.length && state.good_slices() == file.slices.size();
  return state;
}

std::vector<FileState> check_files(const RecoverySet& set, SetFiles& files, unsigned threads) {
  const std::uint64_t buffers =
      std::max<std::uint64_t>(1, (std::uint64_t{16} << 20) / set.slice_size);
  threads = static_cast<unsigned>(std::clamp<std::uint64_t>(threads, 1, buffers));
  std::vector<FileState> states(set.files.size());
  std::atomic<std::size_t> next{0};
  in_parallel(threads, threads, [&](std::size_t, std::size_t) {
    for (std::size_t f; (f = next++) < states.size();) {
      auto source = files.open_file(f);
      states[f] = check_file(set, f, source.get());
    }
  });
  return states;
}

RebuildPlan plan_rebuild(const RecoverySet& set, std::span<const FileState> states) {
  RebuildPlan plan;
  std::uint64_t memory = set.slice_size;
  bool any = false;
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    if (states[f].whole) continue;
    any = true;
    memory += set.files[f].slices.size() * set.slice_size;
    for (std::size_t s = 0; s < set.files[f].slices.size(); ++s)
      if (!states[f].slice_good[s]) plan.lost.push_back(set.files[f].first_slice + s);
  }
  if (!any) return plan;
  const std::size_t m = plan.lost.size();
  if (memory > rebuild_memory_limit || m > max_lost_slices) {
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

Rebuild rebuild(const RecoverySet& set, std::span<const FileState> states, const RebuildPlan& plan,
                SetFiles& files, unsigned threads) {
  const std::size_t m = plan.lost.size();
  const std::size_t size = set.slice_size;
  const auto multiply_add = region_kernel().multiply_add;
  Rebuild failed{RebuildResult::read_failed, {}};

  // Every file that is not whole is put together in memory: its good slices
  // read again, its lost ones solved for in place.
  Rebuild done;
  std::vector<std::byte*> lost_at(m, nullptr);
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    if (states[f].whole) continue;
    done.files.push_back({f, std::vector<std::byte>(set.files[f].slices.size() * size)});
  }
  for (RebuiltFile& out : done.files)
    for (std::size_t s = 0; s < set.files[out.file].slices.size(); ++s) {
      const auto at =
          std::find(plan.lost.begin(), plan.lost.end(), set.files[out.file].first_slice + s);
      if (at != plan.lost.end()) lost_at[at - plan.lost.begin()] = out.bytes.data() + s * size;
    }

  // lost_j = sum over used k of inverse[j][k] * (recovery_k + sum over good
  // slices i of constant_i^exponent_k * slice_i): each recovery slice and
  // each good slice is read once and added into every lost one.
  std::vector<std::byte> buffer(size);
  std::size_t open_volume = set.volumes.size();
  std::unique_ptr<ByteSource> volume;
  for (std::size_t k = 0; k < plan.used.size(); ++k) {
    const RecoverySlice& slice = set.recovery[plan.used[k]];
    if (slice.volume != open_volume) {
      volume = files.open_volume(slice.volume);
      open_volume = slice.volume;
    }
    if (!volume || !read_exactly_at(*volume, slice.offset, buffer)) return failed;
    in_parallel(m, threads, [&](std::size_t first, std::size_t last) {
      for (std::size_t j = first; j < last; ++j)
        multiply_add(plan.inverse[j * m + k], buffer.data(), lost_at[j], size);
    });
  }
  volume.reset();

  std::vector<std::uint16_t> powers(plan.used.size());
  auto out = done.files.begin();
  for (std::size_t f = 0; f < set.files.size(); ++f) {
    const RecoveryFile& file = set.files[f];
    const bool rebuilding = out != done.files.end() && out->file == f;
    if (states[f].good_slices() == 0) {
      if (rebuilding) ++out;
      continue;
    }
    auto source = files.open_file(f);
    if (!source) return failed;
    for (std::size_t s = 0; s < file.slices.size(); ++s) {
      if (!states[f].slice_good[s]) continue;
      std::span<std::byte> into =
          rebuilding ? std::span(out->bytes).subspan(s * size, size) : std::span(buffer);
      if (!read_slice(*source, set, file, s, into)) return failed;
      if (m == 0) continue;
      const std::uint16_t constant = gf_slice_constant(file.first_slice + s);
      for (std::size_t k = 0; k < plan.used.size(); ++k)
        powers[k] = gf_power(constant, set.recovery[plan.used[k]].exponent);
      in_parallel(m, threads, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
          std::uint16_t factor = 0;
          for (std::size_t k = 0; k < plan.used.size(); ++k)
            factor ^= gf_multiply(plan.inverse[j * m + k], powers[k]);
          multiply_add(factor, into.data(), lost_at[j], size);
        }
      });
    }
    if (rebuilding) ++out;
  }

  // Nothing leaves here that does not match the hashes the set gives.
  for (std::size_t j = 0; j < m; ++j) {
    const std::uint32_t index = plan.lost[j];
    const auto file = std::find_if(set.files.begin(), set.files.end(), [&](const RecoveryFile& f) {
      return index >= f.first_slice && index < f.first_slice + f.slices.size();
    });
    if (!slice_matches(std::span(lost_at[j], size), file->slices[index - file->first_slice]))
      return {RebuildResult::hash_mismatch, {}};
  }
  for (RebuiltFile& rebuilt : done.files) {
    rebuilt.bytes.resize(set.files[rebuilt.file].length);
    if (md5_of(rebuilt.bytes) != set.files[rebuilt.file].md5)
      return {RebuildResult::hash_mismatch, {}};
  }
  return done;
}

}  // namespace meldry
