// Writes PAR 2.0 files over a set of input files: an index file without
// recovery slices, and volumes that each carry a run of recovery slices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recovery/recovery_set.h"

namespace meldry {

// The input files of a recovery set to be written, in any order: the writer
// orders them by File ID, as the Main packet lists them.
struct Par2Inputs {
  std::uint64_t slice_size = 0;        // a multiple of 4, more than 0
  std::vector<std::string> names;      // ASCII, as the files are found beside the volumes
  std::vector<std::uint64_t> lengths;  // one per name
};

// The size in bytes of a PAR 2.0 file over `inputs` that carries
// `recovery_slices` recovery slices and the Creator text `creator`, as
// Par2Writer::write makes it. Cannot fail.
std::uint64_t par2_file_size(const Par2Inputs& inputs, std::uint32_t recovery_slices,
                             std::string_view creator);

// Opens the bytes of input `file` (an index into Par2Inputs::names); nullptr
// when it cannot be opened. Called from several threads at once.
using OpenInput = std::function<std::unique_ptr<ByteSource>(std::size_t file)>;

// Takes each part of a file being written, in order; false when it cannot
// be stored, which ends the writing.
using Par2Sink = std::function<bool(std::span<const std::byte>)>;

// The recovery data of one set: its hashes, read once, and the recovery
// slices computed for a run of exponents at a time, so the memory held is
// the run's slices and a few MiB more, whatever the set's size.
class Par2Writer {
 public:
  // `creator` names this program in every file. The set may have at most
  // gf_constant_count input slices.
  Par2Writer(Par2Inputs inputs, std::string creator);

  // Reads every input once, on up to `threads` threads, for its MD5, the
  // MD5 of its first 16 KiB and each slice's MD5 and CRC-32, and works out
  // the File IDs and the Recovery Set ID; with `recovery` more than 0 also
  // computes the recovery slices of the exponents [0, recovery) from the
  // same reads, as compute(0, recovery, ...) would. False when an input
  // cannot be opened, a read fails, or an input is not of its length.
  bool hash_inputs(const OpenInput& open, unsigned threads, std::uint32_t recovery = 0);

  // After hash_inputs: computes the recovery slices of the exponents
  // [first, first + count), reading every input once more, on up to
  // `threads` threads, and keeps them (count slices) in place of any
  // computed before. False when an input cannot be opened or read again.
  bool compute(std::uint32_t first, std::uint32_t count, const OpenInput& open, unsigned threads);

  // Gives `sink` a whole PAR 2.0 file: the Main packet, a File Description
  // and an Input File Slice Checksum packet for each input in turn, the
  // recovery slices of the exponents [first, first + count) (count 0: none,
  // the index file), which must lie in the run last computed, and the
  // Creator packet. False when the sink refuses a part.
  bool write(std::uint32_t first, std::uint32_t count, const Par2Sink& sink) const;
  // The same in parts, for a file whose slices are computed in more than
  // one run: its head (the packets before the recovery slices), the slices
  // of one run after another, and its tail (the Creator packet).
  bool write_head(const Par2Sink& sink) const;
  bool write_slices(std::uint32_t first, std::uint32_t count, const Par2Sink& sink) const;
  bool write_tail(const Par2Sink& sink) const;
  // The exponents computed last: [computed_first, computed_first + computed_count).
  std::uint32_t computed_first() const { return computed_first_; }
  std::uint32_t computed_count() const { return static_cast<std::uint32_t>(recovery_.size()); }

  const Md5Digest& set_id() const { return set_id_; }

 private:
  // Zeroed recovery slices for the exponents [first, first + count).
  void start_run(std::uint32_t first, std::uint32_t count);
  // The packet hash of each recovery slice computed.
  void hash_recovery(unsigned threads);

  Par2Inputs inputs_;
  std::string creator_;
  std::vector<RecoveryFile> files_;    // in the order of the Main packet
  std::vector<std::size_t> input_of_;  // files_[n] is input input_of_[n]
  Md5Digest set_id_{};
  std::vector<std::byte> metadata_;  // the Main, File Description and slice checksum packets
  std::vector<std::byte> creator_packet_;
  std::uint32_t computed_first_ = 0;
  std::vector<std::vector<std::byte>> recovery_;  // one per exponent computed
  std::vector<Md5Digest> recovery_md5_;           // each one's packet hash
};

}  // namespace meldry
