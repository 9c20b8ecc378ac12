// The packet search, the checks of each packet and the assembly of the set.
#include "recovery/par2_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "recovery/galois.h"
#include "recovery/par2_packets.h"

namespace meldry {
namespace {

using par2::header_size;
using par2::magic;
constexpr std::size_t window_size = 64 * 1024;
// The Main and slice checksum packets of the largest set fit well below this.
constexpr std::uint64_t max_small_packet = 2 << 20;
constexpr std::size_t max_kept_bytes = 8 << 20;
constexpr std::size_t max_recovery_slices = 65535;

using par2::creator_type;
using par2::file_type;
using par2::hashes_type;
using par2::main_type;
using par2::slice_type;

std::uint64_t le(const std::byte* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::to_integer<std::uint64_t>(p[i]);
  return v;
}

Md5Digest digest_at(const std::byte* p) {
  Md5Digest d;
  std::memcpy(d.data(), p, d.size());
  return d;
}

// The text of a name or comment field: its zero padding dropped.
std::string text_of(const std::byte* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// A stretch of a file read ahead, so the search for packet starts reads each
// byte about once however many false starts the file holds.
struct Window {
  std::vector<std::byte> bytes = std::vector<std::byte>(window_size);
  std::uint64_t start = 0;
  std::size_t length = 0;
};

// The offset of the next packet start at or after `from`, if any.
std::optional<std::uint64_t> find_magic(ByteSource& source, std::uint64_t from, Window& w) {
  while (from + magic.size() <= source.size()) {
    if (from < w.start || from + magic.size() > w.start + w.length) {
      const auto got = source.read_at(from, w.bytes);
      if (got < static_cast<std::int64_t>(magic.size())) return std::nullopt;
      w.start = from;
      w.length = static_cast<std::size_t>(got);
    }
    const auto* begin = reinterpret_cast<const char*>(w.bytes.data());
    const char* end = begin + w.length;
    const char* hit = std::search(begin + (from - w.start), end, magic.begin(), magic.end());
    if (hit != end) return w.start + static_cast<std::uint64_t>(hit - begin);
    // The last bytes may hold the start of a magic cut by the window's end.
    from = w.start + w.length - (magic.size() - 1);
  }
  return std::nullopt;
}

}  // namespace

std::int64_t MemorySource::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  // An empty buffer may hold no pointer, which memcpy must not be given.
  if (offset >= bytes_.size() || buffer.empty()) return 0;
  const std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

bool read_exactly_at(ByteSource& source, std::uint64_t offset, std::span<std::byte> buffer) {
  return source.read_at(offset, buffer) == static_cast<std::int64_t>(buffer.size());
}

namespace {

class HostSource final : public ByteSource {
 public:
  HostSource(std::unique_ptr<InputFile> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (offset >= size_) return 0;
    if (offset != position_ && !file_->seek(static_cast<std::int64_t>(offset))) return -1;
    const auto got = file_->read(buffer);
    position_ = got < 0 ? ~std::uint64_t{0} : offset + static_cast<std::uint64_t>(got);
    return got;
  }

 private:
  std::unique_ptr<InputFile> file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> open_source(Host& host, const std::string& path) {
  auto file = host.open_input(path);
  if (!file) return nullptr;
  const auto facts = file->facts();
  if (!facts) return nullptr;
  return std::make_unique<HostSource>(std::move(file), facts->size);
}

bool Par2Reader::read_packet(ByteSource& source, std::uint64_t at, std::uint64_t length,
                             std::uint64_t& hashed) {
  std::array<std::byte, header_size> header;
  if (!read_exactly_at(source, at, header)) return false;
  const Md5Digest expected = digest_at(header.data() + 16);
  const Md5Digest set = digest_at(header.data() + 32);
  const std::string type(reinterpret_cast<const char*>(header.data() + 48), 16);
  const std::uint64_t body_length = length - header_size;
  const bool is_slice = type == slice_type;
  if (!is_slice && body_length > max_small_packet) return false;

  // The hash covers the set id, the type and the body; a slice's data is
  // only streamed through it, other bodies are kept.
  Md5 md5;
  md5.update(std::span(header).subspan(32));
  std::vector<std::byte> body;
  if (!is_slice) body.resize(body_length);
  std::array<std::byte, 4> exponent{};
  std::vector<std::byte> chunk(is_slice ? window_size : 0);
  hashed += length;
  for (std::uint64_t done = 0; done < body_length;) {
    std::span<std::byte> into =
        is_slice ? std::span(chunk).first(std::min<std::uint64_t>(chunk.size(), body_length - done))
                 : std::span(body).subspan(done);
    if (!read_exactly_at(source, at + header_size + done, into)) return false;
    if (is_slice && done == 0 && into.size() >= 4) std::memcpy(exponent.data(), into.data(), 4);
    md5.update(into);
    done += into.size();
  }
  const Md5Digest packet_hash = md5.finish();
  if (packet_hash != expected) return false;

  if (is_slice) {
    if (body_length < 4 || slices_.size() >= max_recovery_slices) return true;
    slices_.push_back({set, static_cast<std::uint32_t>(le(exponent.data(), 4)), body_length - 4,
                       volumes_.size() - 1, at + header_size + 4});
    return true;
  }
  if (type != main_type && type != file_type && type != hashes_type && type != creator_type)
    return true;
  if (seen_.contains(packet_hash) || kept_bytes_ + body.size() > max_kept_bytes) return true;
  seen_[packet_hash] = true;
  kept_bytes_ += body.size();
  packets_.push_back({set, type, std::move(body)});
  return true;
}

void Par2Reader::read(ByteSource& source, const std::string& name) {
  volumes_.push_back(name);
  const std::uint64_t size = source.size();
  const std::uint64_t budget = 3 * size + (std::uint64_t{1} << 20);
  std::uint64_t hashed = 0;
  Window window;
  std::uint64_t at = 0;
  while (hashed < budget) {
    const auto found = find_magic(source, at, window);
    if (!found) return;
    at = *found;
    std::array<std::byte, 16> start;
    if (at + start.size() <= window.start + window.length)
      std::memcpy(start.data(), window.bytes.data() + (at - window.start), start.size());
    else if (!read_exactly_at(source, at, start))
      return;
    const std::uint64_t length = le(start.data() + 8, 8);
    const bool sane = length >= header_size && length % 4 == 0 && length <= size - at;
    if (sane && read_packet(source, at, length, hashed)) {
      at += length;
    } else {
      at += 1;
    }
  }
}

std::optional<RecoverySet> Par2Reader::finish() const {
  RecoverySet set;
  std::vector<Md5Digest> ids;
  bool have_main = false;
  for (const Packet& p : packets_) {
    if (p.type != main_type || p.body.size() < 12) continue;
    const std::uint64_t slice_size = le(p.body.data(), 8);
    const std::uint64_t count = le(p.body.data() + 8, 4);
    if (slice_size == 0 || slice_size % 4 || slice_size > max_slice_size) continue;
    if (count == 0 || count > gf_constant_count || 12 + 16 * count > p.body.size() ||
        (p.body.size() - 12) % 16)
      continue;
    set.id = p.set;
    set.slice_size = slice_size;
    for (std::uint64_t i = 0; i < count; ++i) ids.push_back(digest_at(p.body.data() + 12 + 16 * i));
    have_main = true;
    break;
  }
  if (!have_main) return std::nullopt;
  if (std::set<Md5Digest>(ids.begin(), ids.end()).size() != ids.size()) return std::nullopt;

  // Each file takes its first File Description, then the first slice
  // checksum packet whose count of slices fits the length it gives.
  std::uint64_t slices = 0;
  for (const Md5Digest& id : ids) {
    RecoveryFile file;
    file.id = id;
    bool described = false;
    for (const Packet& p : packets_) {
      if (p.set != set.id || p.type != file_type || p.body.size() < 56) continue;
      if (digest_at(p.body.data()) != id) continue;
      file.md5 = digest_at(p.body.data() + 16);
      file.md5_16k = digest_at(p.body.data() + 32);
      file.length = le(p.body.data() + 48, 8);
      file.name = text_of(p.body.data() + 56, p.body.size() - 56);
      described = true;
      break;
    }
    if (!described) return std::nullopt;
    const std::uint64_t count = file.length / set.slice_size + (file.length % set.slice_size != 0);
    if (count > gf_constant_count) return std::nullopt;
    bool hashed = false;
    for (const Packet& p : packets_) {
      if (p.set != set.id || p.type != hashes_type || p.body.size() < 16) continue;
      if (digest_at(p.body.data()) != id || p.body.size() != 16 + 20 * count) continue;
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::byte* entry = p.body.data() + 16 + 20 * i;
        file.slices.push_back({digest_at(entry), static_cast<std::uint32_t>(le(entry + 16, 4))});
      }
      hashed = true;
      break;
    }
    if (!hashed) return std::nullopt;
    file.first_slice = static_cast<std::uint32_t>(slices);
    slices += count;
    if (slices > gf_constant_count) return std::nullopt;
    set.files.push_back(std::move(file));
  }
  set.slice_count = static_cast<std::uint32_t>(slices);

  for (const Packet& p : packets_)
    if (p.set == set.id && p.type == creator_type) {
      set.creator = text_of(p.body.data(), p.body.size());
      break;
    }

  set.volumes = volumes_;
  std::set<std::uint32_t> exponents;
  for (const SliceAt& s : slices_) {
    if (s.set != set.id || s.data_length != set.slice_size || s.exponent >= 65535) continue;
    if (!exponents.insert(s.exponent).second) continue;
    set.recovery.push_back({s.exponent, s.volume, s.offset});
  }
  return set;
}

}  // namespace meldry
