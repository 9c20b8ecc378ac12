// The test writer of PAR 2.0 packets, with the field's reference multiply.
#include "support/par2_writer.h"

#include <algorithm>
#include <cstring>

#include "recovery/crc32.h"
#include "recovery/galois.h"
#include "recovery/region_kernels.h"

namespace meldry::testing {
namespace {

// Appends the low `bytes` bytes of `value`, least significant first: 0x0102 in 4 bytes becomes 02
// 01 00 00. Higher bits are dropped without notice, and `bytes` must not exceed 8.
void put_le(Bytes& to, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(std::byte(value >> (8 * i)));
}

void put_digest(Bytes& to, const Md5Digest& d) {
  for (auto b : d) to.push_back(std::byte{b});
}

void pad4(Bytes& to) {
  while (to.size() % 4) to.push_back(std::byte{0});
}

// The vector starts zeroed, so a short last slice is padded with zeros: of 10 bytes in slices of
// 4, slice 2 starts at 8, copies 2 bytes and keeps 2 zeros. `s` must be below slice_count, or the
// subtraction wraps.
Bytes slice_of(const Bytes& bytes, std::uint64_t slice_size, std::size_t s) {
  Bytes slice(slice_size);
  const std::size_t start = s * slice_size;
  const std::size_t n = std::min<std::size_t>(slice_size, bytes.size() - start);
  std::memcpy(slice.data(), bytes.data() + start, n);
  return slice;
}

// Rounds up, so 10 bytes in slices of 4 give 13 / 4 = 3. An empty file has no slices, and
// slice_size must not be 0.
std::size_t slice_count(const Bytes& bytes, std::uint64_t slice_size) {
  return (bytes.size() + slice_size - 1) / slice_size;
}

}  // namespace

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// The hash covers the set id, type and body, so these are gathered first and the magic, length and
// hash are put before them.
Bytes par2_packet(const Md5Digest& set, std::string_view type, const Bytes& body) {
  Bytes hashed;
  put_digest(hashed, set);
  std::string type16(type);
  type16.resize(16, '\0');
  for (char c : type16) hashed.push_back(std::byte(c));
  append(hashed, body);
  // The explicit length keeps the NUL inside the literal, where a plain C string would end.
  Bytes packet = to_bytes(std::string_view("PAR2\0PKT", 8));
  // The 32 counts magic, length and hash (8 + 8 + 16). A 4-byte body makes `hashed` 36 bytes and
  // the stored length 68.
  put_le(packet, 32 + hashed.size(), 8);
  put_digest(packet, md5_of(hashed));
  append(packet, hashed);
  return packet;
}

Par2Writer::Par2Writer(std::vector<Par2Input> inputs, std::uint64_t slice_size)
    : slice_size_(slice_size) {
  for (auto& input : inputs) {
    Bytes id_source;
    const std::size_t first = std::min<std::size_t>(input.bytes.size(), 16384);
    put_digest(id_source, md5_of(std::span(input.bytes).first(first)));
    put_le(id_source, input.bytes.size(), 8);
    append(id_source, to_bytes(input.name));
    files_.push_back({std::move(input), md5_of(id_source)});
  }
  std::sort(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.id < b.id; });
  // Must follow the sort, because main_body lists the ids in the order of files_ and the set id is
  // the hash of that list.
  set_id_ = md5_of(main_body());
}

Bytes Par2Writer::main_body() const {
  Bytes body;
  put_le(body, slice_size_, 8);
  put_le(body, files_.size(), 4);
  for (const File& f : files_) put_digest(body, f.id);
  return body;
}

Bytes Par2Writer::description_body(std::size_t file) const {
  const File& f = files_[file];
  Bytes body;
  put_digest(body, f.id);
  put_digest(body, md5_of(f.input.bytes));
  const std::size_t first = std::min<std::size_t>(f.input.bytes.size(), 16384);
  put_digest(body, md5_of(std::span(f.input.bytes).first(first)));
  put_le(body, f.input.bytes.size(), 8);
  append(body, to_bytes(f.input.name));
  // The fields before the name take 56 bytes, so only the name needs padding. The file id was
  // hashed over the name without it.
  pad4(body);
  return body;
}

Bytes Par2Writer::checksums_body(std::size_t file) const {
  const File& f = files_[file];
  Bytes body;
  put_digest(body, f.id);
  for (std::size_t s = 0; s < slice_count(f.input.bytes, slice_size_); ++s) {
    // Both checksums cover the whole slice, zero padding included.
    const Bytes slice = slice_of(f.input.bytes, slice_size_, s);
    put_digest(body, md5_of(slice));
    put_le(body, crc32_update(0, slice), 4);
  }
  return body;
}

Bytes Par2Writer::recovery_data(std::uint32_t exponent) const {
  Bytes data(slice_size_);
  // Runs on across files: with files of 3 and 2 slices, the second file uses constants 3 and 4.
  // The order of files_ therefore affects the result.
  std::uint32_t index = 0;
  for (const File& f : files_)
    for (std::size_t s = 0; s < slice_count(f.input.bytes, slice_size_); ++s) {
      const Bytes slice = slice_of(f.input.bytes, slice_size_, s);
      const std::uint16_t factor = gf_power(gf_slice_constant(index++), exponent);
      region_multiply_add_reference(factor, slice.data(), data.data(), data.size());
    }
  return data;
}

Bytes Par2Writer::recovery_packet(std::uint32_t exponent) const {
  Bytes body;
  // Four bytes of exponent precede the slice, so the body is a multiple of 4 only if slice_size
  // is.
  put_le(body, exponent, 4);
  append(body, recovery_data(exponent));
  return par2_packet(set_id_, std::string_view("PAR 2.0\0RecvSlic", 16), body);
}

Bytes Par2Writer::index() const {
  Bytes out = par2_packet(set_id_, std::string_view("PAR 2.0\0Main", 12), main_body());
  for (std::size_t f = 0; f < files_.size(); ++f) {
    append(out,
           par2_packet(set_id_, std::string_view("PAR 2.0\0FileDesc", 16), description_body(f)));
    append(out, par2_packet(set_id_, std::string_view("PAR 2.0\0IFSC", 12), checksums_body(f)));
  }
  append(out,
         par2_packet(set_id_, std::string_view("PAR 2.0\0Creator", 15), to_bytes("meldry tests")));
  return out;
}

Bytes Par2Writer::volume(const std::vector<std::uint32_t>& exponents) const {
  Bytes out = index();
  for (std::uint32_t e : exponents) append(out, recovery_packet(e));
  return out;
}

}  // namespace meldry::testing
