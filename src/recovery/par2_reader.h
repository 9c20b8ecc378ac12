// Reads PAR 2.0 files packet by packet into one recovery set.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recovery/recovery_set.h"

namespace meldry {

// The largest slice the reader takes: a recovery set with larger slices is
// not read, as a rebuild could not hold even one slice of it in memory.
inline constexpr std::uint64_t max_slice_size = std::uint64_t{32} << 20;

// Collects the packets of any number of PAR 2.0 files, then puts together the
// recovery set they describe. Every packet is checked by its MD5 before it is
// used; one that fails, or whose length or fields make no sense, is skipped
// and the search for the next packet goes on from the byte after its start.
// What is kept in memory is bounded whatever the files hold: the packets
// other than recovery slices (deduplicated, at most a few MiB), and for each
// recovery slice only where it lies. Hashing is bounded too, to a few times
// each file's size, so a file made of packet starts cannot make a read last.
// The recovery slice packets are hashed up to sixteen side by side on each
// of up to `threads` threads (at most four, as a file is read by one thread
// at a time), through buffers of at most 4 MiB in all; what the reader finds
// is the same as though each packet were hashed alone, in turn.
class Par2Reader {
 public:
  explicit Par2Reader(unsigned threads = 1);

  // Reads every packet of `source`, known as `name`. A read that fails ends
  // the file; what was read before it counts. `source` is read by one
  // thread at a time.
  void read(ByteSource& source, const std::string& name);

  // The recovery set of the first good Main packet read, with the files it
  // names that have both a File Description and a matching slice checksum
  // packet, and its recovery slices: each exponent once (the first read),
  // with data of exactly the slice size. nullopt when no good Main packet
  // was read, when a file it names lacks either packet, or when the set has
  // more slices than there are constants.
  std::optional<RecoverySet> finish() const;

 private:
  struct Packet {
    Md5Digest set;
    std::string type;  // 16 bytes
    std::vector<std::byte> body;
  };
  struct SliceAt {
    Md5Digest set;
    std::uint32_t exponent;
    std::uint64_t data_length;
    std::size_t volume;
    std::uint64_t offset;
  };
  struct Taken;
  struct Scan;
  void take(Scan& scan, std::uint64_t length);
  bool settle(Scan& scan);
  void keep(Taken& taken);

  unsigned threads_;
  std::vector<Packet> packets_;
  std::map<Md5Digest, bool> seen_;  // packet hashes already kept
  std::size_t kept_bytes_ = 0;
  std::vector<SliceAt> slices_;
  std::vector<std::string> volumes_;
};

}  // namespace meldry
