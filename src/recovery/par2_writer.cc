// The packets of a PAR 2.0 file, the hash pass and the recovery pass.
#include "recovery/par2_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <numeric>

#include "recovery/crc32.h"
#include "recovery/galois.h"
#include "recovery/hash_kernels.h"
#include "recovery/par2_packets.h"
#include "recovery/parallel.h"
#include "recovery/region_kernels.h"

namespace meldry {
namespace {

using par2::header_size;
using par2::magic;
constexpr std::uint64_t first_bytes = 16384;  // the MD5-16k covers these
// Input slices added into the recovery slices in one go, and the most of
// each a thread adds at a time: a thread holds slices_at_once stretches,
// and the kernel sums all of them into a stretch of a recovery slice, which
// it reads and writes once. The stretches and the recovery slices' stretch
// fit in a core's own cache (576 KiB); each call of the kernel
// builds its tables, so a stretch is long enough to make that little.
constexpr std::size_t slices_at_once = region_many_most;
constexpr std::size_t stretch = std::size_t{64} << 10;
// The hash pass reads groups of up to group_most inputs, as many as the
// MD5 kernels take, at one offset, group_stretch of each at a time, so that
// they stay in a core's own cache; the region kernel sums them in parts.
constexpr std::size_t group_most = 16;
constexpr std::size_t group_stretch = std::size_t{32} << 10;

using par2::creator_type;
using par2::file_type;
using par2::hashes_type;
using par2::main_type;
using par2::slice_type;

std::uint64_t padded(std::uint64_t n) { return (n + 3) / 4 * 4; }

std::uint64_t slices_of(std::uint64_t length, std::uint64_t slice_size) {
  return (length + slice_size - 1) / slice_size;
}

void put_le(std::vector<std::byte>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>(v >> (8 * i) & 0xff));
}

void put_bytes(std::vector<std::byte>& out, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::byte*>(data);
  out.insert(out.end(), p, p + size);
}

std::span<const std::byte> bytes_of(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

// The header of a packet whose body is `length` bytes and hashes, with the
// set ID and the type, to `md5`.
void put_header(std::vector<std::byte>& out, std::uint64_t length, const Md5Digest& md5,
                const Md5Digest& set, std::string_view type) {
  put_bytes(out, magic.data(), magic.size());
  put_le(out, header_size + length, 8);
  put_bytes(out, md5.data(), md5.size());
  put_bytes(out, set.data(), set.size());
  put_bytes(out, type.data(), type.size());
}

// A whole packet with `body`, a multiple of 4 bytes long.
void put_packet(std::vector<std::byte>& out, const Md5Digest& set, std::string_view type,
                std::span<const std::byte> body) {
  Md5 md5;
  md5.update(std::as_bytes(std::span(set)));
  md5.update(bytes_of(type));
  md5.update(body);
  put_header(out, body.size(), md5.finish(), set, type);
  out.insert(out.end(), body.begin(), body.end());
}

// One input being hashed, in its turn of a group read side by side.
struct Hashing {
  Hashing(ByteSource* source, RecoveryFile* file, std::span<std::byte> buffer)
      : source(source), file(file), buffer(buffer) {}
  ByteSource* source;
  RecoveryFile* file;
  std::span<std::byte> buffer;  // its part of the group's stage
  Md5 whole, slice;
  std::uint32_t crc = 0;
  std::uint64_t in_slice = 0;       // bytes of the current slice hashed so far
  std::span<const std::byte> part;  // read at the group's offset; empty past its end
};

// Ends the current slice of `h`, a file that ends mid-slice hashed as if
// padded with zeros. Overwrites h.buffer.
void end_slice(Hashing& h, std::uint64_t slice_size) {
  const RecoveryFile& file = *h.file;
  // A file of one slice is hashed once: its MD5 is its slice's before the
  // padding.
  if (file.length <= slice_size) h.whole = h.slice;
  const std::uint64_t pad = slice_size - h.in_slice;
  h.slice.update_zeros(pad);
  for (std::uint64_t left = pad; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, h.buffer.size()));
    std::fill_n(h.buffer.begin(), n, std::byte{0});
    h.crc = crc32_update(h.crc, h.buffer.first(n));
    left -= n;
  }
  h.file->slices.push_back({h.slice.finish(), h.crc});
  h.slice = Md5();
  h.crc = 0;
  h.in_slice = 0;
}

// The MD5s and CRC-32s of the parts just read, side by side.
void hash_parts(std::span<Hashing> group, std::uint64_t slice_size) {
  std::vector<Md5*> md5s;
  std::vector<std::span<const std::byte>> parts;
  for (Hashing& h : group) {
    if (h.part.empty()) continue;
    md5s.push_back(&h.slice);
    parts.push_back(h.part);
    if (h.file->length > slice_size) {
      md5s.push_back(&h.whole);
      parts.push_back(h.part);
    }
    h.crc = crc32_update(h.crc, h.part);
    h.in_slice += h.part.size();
  }
  Md5::update_each(md5s, parts);
}

// factors[i * count + j]: the constant of input slice i (of `slices`) to the
// power of exponent first + j.
std::vector<std::uint16_t> factors_of(std::size_t slices, std::uint32_t first,
                                      std::uint32_t count) {
  std::vector<std::uint16_t> factors(slices * count);
  for (std::size_t i = 0; i < slices; ++i) {
    const std::uint16_t constant = gf_slice_constant(static_cast<std::uint32_t>(i));
    for (std::uint32_t j = 0; j < count; ++j)
      factors[i * count + j] = gf_power(constant, first + j);
  }
  return factors;
}

}  // namespace

std::uint64_t par2_file_size(const Par2Inputs& inputs, std::uint32_t recovery_slices,
                             std::string_view creator) {
  std::uint64_t size = header_size + 12 + 16 * inputs.names.size();
  for (std::size_t n = 0; n < inputs.names.size(); ++n) {
    size += header_size + 56 + padded(inputs.names[n].size());
    size += header_size + 16 + 20 * slices_of(inputs.lengths[n], inputs.slice_size);
  }
  size += recovery_slices * (header_size + 4 + inputs.slice_size);
  return size + header_size + padded(creator.size());
}

Par2Writer::Par2Writer(Par2Inputs inputs, std::string creator)
    : inputs_(std::move(inputs)), creator_(std::move(creator)) {}

bool Par2Writer::hash_inputs(const OpenInput& open, unsigned threads, std::uint32_t recovery) {
  const std::size_t count = inputs_.names.size();
  const std::uint64_t slice_size = inputs_.slice_size;
  std::vector<RecoveryFile> files(count);
  std::atomic<bool> failed = false;
  // The File IDs, and so the order of the slices, come first: from the MD5
  // of each input's first bytes.
  in_parallel(count, threads, [&](std::size_t first, std::size_t last) {
    std::vector<std::byte> buffer(static_cast<std::size_t>(first_bytes));
    for (std::size_t n = first; n < last && !failed; ++n) {
      RecoveryFile& file = files[n];
      file.name = inputs_.names[n];
      file.length = inputs_.lengths[n];
      const auto source = open(n);
      const auto head = std::span(buffer).first(
          static_cast<std::size_t>(std::min<std::uint64_t>(first_bytes, file.length)));
      if (!source || source->size() != file.length || !read_exactly_at(*source, 0, head))
        failed = true;
      else
        file.md5_16k = md5_of(head);
    }
  });
  if (failed) return false;

  // A File ID hashes the MD5-16k, the length and the name.
  for (RecoveryFile& file : files) {
    Md5 id;
    id.update(std::as_bytes(std::span(file.md5_16k)));
    std::vector<std::byte> length;
    put_le(length, file.length, 8);
    id.update(length);
    id.update(bytes_of(file.name));
    file.id = id.finish();
  }
  input_of_.resize(count);
  std::iota(input_of_.begin(), input_of_.end(), std::size_t{0});
  std::sort(input_of_.begin(), input_of_.end(),
            [&](std::size_t a, std::size_t b) { return files[a].id < files[b].id; });
  files_.clear();
  std::uint32_t first_slice = 0;
  for (const std::size_t n : input_of_) {
    files_.push_back(std::move(files[n]));
    files_.back().first_slice = first_slice;
    first_slice += static_cast<std::uint32_t>(slices_of(files_.back().length, slice_size));
  }

  // Then every input is read through once, in groups read side by side at
  // one offset, a stretch at a time: their MD5s run in the lanes of one
  // kernel, and the stretches are summed into the recovery slices of
  // [0, recovery). Groups are as wide as the kernels take, or narrower so
  // that every thread has one. Any number of threads add into a recovery
  // slice, each stretch of it under a lock of its own.
  start_run(0, recovery);
  const std::vector<std::uint16_t> factors = factors_of(first_slice, 0, recovery);
  const RegionKernel& kernel = region_kernel();
  const std::size_t group =
      std::clamp<std::size_t>((count + threads - 1) / std::max(threads, 1u), 1, group_most);
  const auto window = static_cast<std::size_t>(std::min<std::uint64_t>(group_stretch, slice_size));
  std::vector<std::mutex> locks(static_cast<std::size_t>((slice_size + window - 1) / window));
  in_parallel((count + group - 1) / group, threads, [&](std::size_t first, std::size_t last) {
    std::vector<std::byte> stage(group * window);
    for (std::size_t g = first; g < last && !failed; ++g) {
      std::vector<std::unique_ptr<ByteSource>> sources;
      std::vector<Hashing> hashing;
      std::uint64_t longest = 0;
      for (std::size_t f = g * group; f < std::min(count, (g + 1) * group); ++f) {
        sources.push_back(open(input_of_[f]));
        if (!sources.back()) {
          failed = true;
          return;
        }
        hashing.emplace_back(sources.back().get(), &files_[f],
                             std::span(stage).subspan(hashing.size() * window, window));
        longest = std::max(longest, files_[f].length);
      }
      for (std::uint64_t at = 0; at < longest && !failed;) {
        // Each stretch ends at a slice's end, so each slice is closed after one.
        const std::uint64_t in_slice = at % slice_size;
        const auto width =
            static_cast<std::size_t>(std::min<std::uint64_t>(window, slice_size - in_slice));
        std::array<const std::byte*, group_most> srcs;
        std::array<std::uint32_t, group_most> slice_of;
        std::size_t m = 0;
        for (Hashing& h : hashing) {
          const std::uint64_t length = h.file->length;
          const auto have = static_cast<std::size_t>(
              at < length ? std::min<std::uint64_t>(width, length - at) : 0);
          h.part = h.buffer.first(have);
          if (have == 0) continue;
          if (!read_padded_at(*h.source, at, length, h.buffer.first(width))) {
            failed = true;
            return;
          }
          srcs[m] = h.buffer.data();
          slice_of[m++] = h.file->first_slice + static_cast<std::uint32_t>(at / slice_size);
        }
        hash_parts(hashing, slice_size);
        if (recovery > 0 && m > 0) {
          const std::lock_guard hold(locks[static_cast<std::size_t>(in_slice / window)]);
          for (std::uint32_t j = 0; j < recovery; ++j) {
            std::array<std::uint16_t, group_most> by;
            for (std::size_t t = 0; t < m; ++t) by[t] = factors[slice_of[t] * recovery + j];
            for (std::size_t t = 0; t < m; t += region_many_most)
              region_multiply_many(kernel, by.data() + t, srcs.data() + t,
                                   std::min(region_many_most, m - t),
                                   recovery_[j].data() + in_slice, width);
          }
        }
        at += width;
        for (Hashing& h : hashing) {
          if (h.part.empty()) continue;
          if (h.in_slice == slice_size || at >= h.file->length) end_slice(h, slice_size);
          if (at >= h.file->length) h.file->md5 = h.whole.finish();
        }
      }
      for (Hashing& h : hashing)
        if (h.file->length == 0) h.file->md5 = h.whole.finish();
    }
  });
  if (failed) {
    recovery_.clear();
    return false;
  }

  std::vector<std::byte> body;
  put_le(body, inputs_.slice_size, 8);
  put_le(body, count, 4);
  for (const RecoveryFile& file : files_) put_bytes(body, file.id.data(), file.id.size());
  set_id_ = md5_of(body);
  metadata_.clear();
  put_packet(metadata_, set_id_, main_type, body);
  for (const RecoveryFile& file : files_) {
    body.clear();
    put_bytes(body, file.id.data(), file.id.size());
    put_bytes(body, file.md5.data(), file.md5.size());
    put_bytes(body, file.md5_16k.data(), file.md5_16k.size());
    put_le(body, file.length, 8);
    put_bytes(body, file.name.data(), file.name.size());
    body.resize(padded(body.size()));
    put_packet(metadata_, set_id_, file_type, body);
    body.clear();
    put_bytes(body, file.id.data(), file.id.size());
    for (const SliceHash& slice : file.slices) {
      put_bytes(body, slice.md5.data(), slice.md5.size());
      put_le(body, slice.crc, 4);
    }
    put_packet(metadata_, set_id_, hashes_type, body);
  }
  body.assign(bytes_of(creator_).begin(), bytes_of(creator_).end());
  body.resize(padded(body.size()));
  creator_packet_.clear();
  put_packet(creator_packet_, set_id_, creator_type, body);
  // The packets of the recovery slices name the set.
  hash_recovery(threads);
  return true;
}

bool Par2Writer::compute(std::uint32_t first, std::uint32_t count, const OpenInput& open,
                         unsigned threads) {
  const std::uint64_t slice_size = inputs_.slice_size;
  start_run(first, count);

  // Input slice i, in the order of the Main packet, is (file, slice within).
  std::vector<std::pair<std::size_t, std::uint64_t>> slices;
  for (std::size_t f = 0; f < files_.size(); ++f)
    for (std::uint64_t s = 0; s < files_[f].slices.size(); ++s) slices.emplace_back(f, s);
  const std::vector<std::uint16_t> factors = factors_of(slices.size(), first, count);

  // Each thread takes a stretch of every slice, cut at 64-byte steps so the
  // kernels run on whole vectors but at the end.
  const RegionKernel& kernel = region_kernel();
  const std::size_t steps = static_cast<std::size_t>((slice_size + 63) / 64);
  std::atomic<bool> failed = false;
  in_parallel(steps, threads, [&](std::size_t step_first, std::size_t step_last) {
    const std::uint64_t lo = std::uint64_t{64} * step_first;
    const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t{64} * step_last, slice_size);
    if (lo >= hi) return;
    std::vector<std::byte> stage(
        slices_at_once * static_cast<std::size_t>(std::min<std::uint64_t>(stretch, hi - lo)));
    for (std::uint64_t from = lo; from < hi && !failed; from += stretch) {
      const std::size_t width =
          static_cast<std::size_t>(std::min<std::uint64_t>(stretch, hi - from));
      std::unique_ptr<ByteSource> source;
      std::size_t source_file = files_.size();
      for (std::size_t i0 = 0; i0 < slices.size() && !failed; i0 += slices_at_once) {
        const std::size_t m = std::min(slices_at_once, slices.size() - i0);
        for (std::size_t t = 0; t < m; ++t) {
          const auto [f, s] = slices[i0 + t];
          if (f != source_file) {
            source = open(input_of_[f]);
            source_file = f;
          }
          const std::span<std::byte> part(stage.data() + t * width, width);
          const std::uint64_t at = s * slice_size + from;
          if (!source || !read_padded_at(*source, at, files_[f].length, part)) {
            failed = true;
            return;
          }
        }
        std::array<const std::byte*, slices_at_once> staged;
        for (std::size_t t = 0; t < m; ++t) staged[t] = stage.data() + t * width;
        for (std::uint32_t j = 0; j < count; ++j) {
          std::array<std::uint16_t, slices_at_once> by;
          for (std::size_t t = 0; t < m; ++t) by[t] = factors[(i0 + t) * count + j];
          region_multiply_many(kernel, by.data(), staged.data(), m, recovery_[j].data() + from,
                               width);
        }
      }
    }
  });
  if (failed) {
    recovery_.clear();
    return false;
  }
  hash_recovery(threads);
  return true;
}

void Par2Writer::start_run(std::uint32_t first, std::uint32_t count) {
  recovery_.clear();
  recovery_md5_.clear();
  recovery_.resize(count);
  for (auto& slice : recovery_)
    slice.assign(static_cast<std::size_t>(inputs_.slice_size), std::byte{0});
  computed_first_ = first;
}

void Par2Writer::hash_recovery(unsigned threads) {
  // Each packet's hash, in runs as wide as the MD5 kernel.
  const std::size_t count = recovery_.size();
  recovery_md5_.resize(count);
  const std::size_t width = md5_lanes_kernel().width;
  in_parallel((count + width - 1) / width, threads, [&](std::size_t r_first, std::size_t r_last) {
    for (std::size_t r = r_first; r < r_last; ++r) {
      const std::size_t j_first = r * width, j_last = std::min<std::size_t>(count, j_first + width);
      std::vector<Md5> md5s(j_last - j_first);
      std::vector<std::span<const std::byte>> slices;
      for (std::size_t j = j_first; j < j_last; ++j) {
        std::vector<std::byte> exponent;
        put_le(exponent, computed_first_ + j, 4);
        Md5& md5 = md5s[j - j_first];
        md5.update(std::as_bytes(std::span(set_id_)));
        md5.update(bytes_of(slice_type));
        md5.update(exponent);
        slices.push_back(recovery_[j]);
      }
      Md5::update_each(md5s, slices);
      for (std::size_t j = j_first; j < j_last; ++j) recovery_md5_[j] = md5s[j - j_first].finish();
    }
  });
}

bool Par2Writer::write(std::uint32_t first, std::uint32_t count, const Par2Sink& sink) const {
  return write_head(sink) && write_slices(first, count, sink) && write_tail(sink);
}

bool Par2Writer::write_head(const Par2Sink& sink) const { return sink(metadata_); }

bool Par2Writer::write_slices(std::uint32_t first, std::uint32_t count,
                              const Par2Sink& sink) const {
  for (std::uint32_t e = first; e < first + count; ++e) {
    const std::size_t j = e - computed_first_;
    std::vector<std::byte> head;
    put_header(head, 4 + inputs_.slice_size, recovery_md5_[j], set_id_, slice_type);
    put_le(head, e, 4);
    if (!sink(head) || !sink(recovery_[j])) return false;
  }
  return true;
}

bool Par2Writer::write_tail(const Par2Sink& sink) const { return sink(creator_packet_); }

}  // namespace meldry
