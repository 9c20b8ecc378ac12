// The packet search, the checks of each packet and the assembly of the set.
#include "recovery/par2_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <set>

#include "recovery/galois.h"
#include "recovery/par2_packets.h"
#include "recovery/parallel.h"

namespace meldry {
namespace {

using par2::header_size;
using par2::magic;
constexpr std::size_t window_size = 64 * 1024;
// The Main and slice checksum packets of the largest set fit well below this.
constexpr std::uint64_t max_small_packet = 2 << 20;
constexpr std::size_t max_kept_bytes = 8 << 20;
constexpr std::size_t max_recovery_slices = 65535;
// Recovery slice packets are hashed up to this many side by side on a
// thread, and at least half as many where there are: the vector kernels
// leave fewer to the serial one.
constexpr std::size_t hash_lanes = 16;
constexpr std::size_t min_lanes = hash_lanes / 2;
// The recovery slice packets the search takes before they are hashed: many
// groups' worth, so that a file's last group is seldom too small for them.
constexpr std::size_t max_unhashed = 256;
// The file is read by one thread at a time, not much faster than one thread
// hashes: more threads than this only wait their turn. Their buffers, a
// window's size a lane, come to 4 MiB.
constexpr unsigned max_hash_threads = 4;
// What the bodies of other packets found after a recovery slice packet not
// yet hashed may hold.
constexpr std::size_t max_held_bytes = 1 << 20;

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

bool read_padded_at(ByteSource& source, std::uint64_t offset, std::uint64_t end,
                    std::span<std::byte> buffer) {
  const auto have = static_cast<std::size_t>(
      offset < end ? std::min<std::uint64_t>(buffer.size(), end - offset) : 0);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(have), buffer.end(), std::byte{0});
  return read_exactly_at(source, offset, buffer.first(have));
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

namespace {

// A stretch of a file and the MD5 it should have.
struct Stretch {
  std::uint64_t at;
  std::uint64_t length;
  Md5Digest expected;
};

// For each of `stretches`, whether it reads whole and has its MD5. They are
// hashed in groups of up to hash_lanes side by side, each group of at least
// min_lanes where there are as many, on up to `threads` threads; `source`
// is read by one thread at a time.
std::vector<std::uint8_t> stretches_match(ByteSource& source, std::span<const Stretch> stretches,
                                          unsigned threads) {
  const std::size_t n = stretches.size();
  std::vector<std::uint8_t> good(n, 0);
  const std::size_t used =
      std::clamp<std::size_t>(n / min_lanes, 1, std::min(threads, max_hash_threads));
  std::mutex reading;
  in_parallel(n, static_cast<unsigned>(used), [&](std::size_t first, std::size_t last) {
    const std::size_t groups = (last - first + hash_lanes - 1) / hash_lanes;
    std::vector<std::byte> buffer(std::min(hash_lanes, last - first) * window_size);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t group = first + (last - first) * g / groups;
      const std::size_t lanes = first + (last - first) * (g + 1) / groups - group;
      std::vector<Md5> md5(lanes);
      std::vector<std::uint64_t> done(lanes, 0);
      std::vector<bool> read(lanes, true);
      std::vector<std::span<const std::byte>> parts(lanes);
      for (bool more = true; more;) {
        more = false;
        {
          const std::lock_guard lock(reading);
          for (std::size_t i = 0; i < lanes; ++i) {
            const Stretch& s = stretches[group + i];
            parts[i] = {};
            if (!read[i] || done[i] == s.length) continue;
            const std::span<std::byte> into = std::span(buffer).subspan(
                i * window_size,
                static_cast<std::size_t>(std::min<std::uint64_t>(window_size, s.length - done[i])));
            read[i] = read_exactly_at(source, s.at + done[i], into);
            if (!read[i]) continue;
            parts[i] = into;
            done[i] += into.size();
            more = true;
          }
        }
        Md5::update_each(md5, parts);
      }
      for (std::size_t i = 0; i < lanes; ++i)
        good[group + i] = read[i] && md5[i].finish() == stretches[group + i].expected;
    }
  });
  return good;
}

// Copies the bytes at `at` from the window where it holds them, else reads them.
bool copy_at(ByteSource& source, const Window& w, std::uint64_t at, std::span<std::byte> into) {
  if (at < w.start || at + into.size() > w.start + w.length)
    return read_exactly_at(source, at, into);
  std::memcpy(into.data(), w.bytes.data() + (at - w.start), into.size());
  return true;
}

}  // namespace

// A packet the scan took as whole, in the order found.
struct Par2Reader::Taken {
  std::uint64_t at = 0;
  std::uint64_t length = 0;
  std::uint64_t hashed = 0;  // the scan's count of bytes hashed, this packet's included
  bool is_slice = false;
  // A recovery slice packet: the hash its header gives, whether its bytes
  // have it (once known), and where its data lies.
  Md5Digest expected{};
  std::optional<bool> whole;
  SliceAt slice{};
  // Another packet, hashed when found: its hash, and the packet itself
  // unless it would be dropped anyway (a type not read, or one kept before).
  Md5Digest hash{};
  std::optional<Packet> packet;
};

// The search through one file. It takes each recovery slice packet whose
// length makes sense as whole and goes on after it, and hashes the packets
// taken a group at a time; where one fails, the search goes back to the byte
// after its start and drops what it took after it, as though every packet
// had been hashed when found. `hashed` counts as that search would (a packet
// counts whether or not it is whole, so the count after a failed one is the
// same either way); `spent` is what was hashed in fact, ahead of the search
// included, and bounds how far ahead it may run.
struct Par2Reader::Scan {
  Scan(ByteSource& s, std::uint64_t b) : source(s), budget(b) {}
  ByteSource& source;
  std::uint64_t budget;
  std::uint64_t at = 0;
  std::uint64_t hashed = 0;
  std::uint64_t spent = 0;
  Window window;
  std::vector<Taken> taken;  // not yet kept; a recovery slice packet first
  std::size_t unhashed = 0;  // recovery slice packets taken whose hash is not known
  std::uint64_t unhashed_bytes = 0;
  std::size_t held = 0;  // bytes of the other packets taken
  // Whether each recovery slice packet hashed after one that failed, by
  // its start, is whole: the search will most often find it again.
  std::map<std::uint64_t, bool> known;
};

Par2Reader::Par2Reader(unsigned threads) : threads_(std::max(threads, 1u)) {}

void Par2Reader::take(Scan& scan, std::uint64_t length) {
  const std::uint64_t at = scan.at;
  std::array<std::byte, header_size> header;
  if (!copy_at(scan.source, scan.window, at, header)) {
    scan.at = at + 1;
    return;
  }
  const Md5Digest expected = digest_at(header.data() + 16);
  const Md5Digest set = digest_at(header.data() + 32);
  const std::string type(reinterpret_cast<const char*>(header.data() + 48), 16);
  const std::uint64_t body_length = length - header_size;
  Taken taken;
  taken.at = at;
  taken.length = length;
  taken.is_slice = type == slice_type;
  if (!taken.is_slice && body_length > max_small_packet) {
    scan.at = at + 1;
    return;
  }
  scan.hashed += length;
  taken.hashed = scan.hashed;
  scan.at = at + length;

  // A recovery slice packet counts as whole until it is hashed with others.
  if (taken.is_slice) {
    std::array<std::byte, 4> exponent{};
    if (const auto k = scan.known.find(at); k != scan.known.end()) taken.whole = k->second;
    if (body_length >= 4 && !copy_at(scan.source, scan.window, at + header_size, exponent))
      taken.whole = false;
    taken.expected = expected;
    taken.slice = {set, static_cast<std::uint32_t>(le(exponent.data(), 4)),
                   body_length < 4 ? 0 : body_length - 4, volumes_.size() - 1,
                   at + header_size + 4};
    if (!taken.whole.has_value()) {
      ++scan.unhashed;
      scan.unhashed_bytes += length;
    }
    const bool failed = taken.whole.has_value() && !*taken.whole;
    scan.taken.push_back(std::move(taken));
    if (failed || scan.unhashed >= max_unhashed || scan.spent + scan.unhashed_bytes >= scan.budget)
      settle(scan);
    return;
  }
  std::vector<std::byte> body(body_length);
  scan.spent += length;
  if (!read_exactly_at(scan.source, at + header_size, body)) {
    scan.at = at + 1;
    return;
  }
  // The hash covers the set id, the type and the body.
  Md5 md5;
  md5.update(std::span(header).subspan(32));
  md5.update(body);
  taken.hash = md5.finish();
  if (taken.hash != expected) {
    scan.at = at + 1;
    return;
  }
  const bool read_type =
      type == main_type || type == file_type || type == hashes_type || type == creator_type;
  if (read_type && !seen_.contains(taken.hash)) taken.packet = Packet{set, type, std::move(body)};
  if (scan.taken.empty()) {
    keep(taken);
    return;
  }
  scan.held += taken.packet ? taken.packet->body.size() : 0;
  scan.taken.push_back(std::move(taken));
  if (scan.held > max_held_bytes) settle(scan);
}

bool Par2Reader::settle(Scan& scan) {
  std::vector<Stretch> stretches;
  std::vector<std::size_t> which;
  for (std::size_t i = 0; i < scan.taken.size(); ++i) {
    const Taken& t = scan.taken[i];
    if (!t.is_slice || t.whole.has_value()) continue;
    stretches.push_back({t.at + 32, t.length - 32, t.expected});  // from the set id on
    which.push_back(i);
  }
  const std::vector<std::uint8_t> whole = stretches_match(scan.source, stretches, threads_);
  for (std::size_t k = 0; k < which.size(); ++k) scan.taken[which[k]].whole = whole[k] != 0;
  scan.spent += scan.unhashed_bytes;
  scan.unhashed = 0;
  scan.unhashed_bytes = 0;
  scan.held = 0;

  std::map<std::uint64_t, bool> known;
  bool failed = false;
  for (Taken& t : scan.taken) {
    if (failed) {
      if (t.is_slice) known[t.at] = *t.whole;
    } else if (t.is_slice && !*t.whole) {
      failed = true;
      scan.at = t.at + 1;
      scan.hashed = t.hashed;
    } else {
      keep(t);
    }
  }
  scan.known = std::move(known);
  scan.taken.clear();
  return failed;
}

void Par2Reader::keep(Taken& taken) {
  if (taken.is_slice) {
    if (taken.length - header_size >= 4 && slices_.size() < max_recovery_slices)
      slices_.push_back(taken.slice);
    return;
  }
  if (!taken.packet || seen_.contains(taken.hash) ||
      kept_bytes_ + taken.packet->body.size() > max_kept_bytes)
    return;
  seen_[taken.hash] = true;
  kept_bytes_ += taken.packet->body.size();
  packets_.push_back(std::move(*taken.packet));
}

void Par2Reader::read(ByteSource& source, const std::string& name) {
  volumes_.push_back(name);
  const std::uint64_t size = source.size();
  Scan scan(source, 3 * size + (std::uint64_t{1} << 20));
  for (;;) {
    const auto found =
        scan.hashed < scan.budget ? find_magic(source, scan.at, scan.window) : std::nullopt;
    std::array<std::byte, 16> start;
    if (!found || !copy_at(source, scan.window, *found, start)) {
      // The end, unless a packet taken as whole was not.
      if (settle(scan)) continue;
      return;
    }
    scan.at = *found;
    const std::uint64_t length = le(start.data() + 8, 8);
    if (length >= header_size && length % 4 == 0 && length <= size - scan.at)
      take(scan, length);
    else
      scan.at += 1;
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
