// Works out which input slices of a recovery set are lost, whether the
// recovery slices can rebuild them, and rebuilds them, each checked against
// its hashes before it is handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "recovery/recovery_set.h"

namespace meldry {

// The most a rebuild holds in memory: the files it rebuilds, whole, and one
// slice to read through. A rebuild that needs more is not attempted.
inline constexpr std::uint64_t rebuild_memory_limit = std::uint64_t{48} << 20;
// The most slices one rebuild solves for: the matrix grows with its square.
inline constexpr std::size_t max_lost_slices = 1024;

// How one file of the set lies beside the recovery data.
struct FileState {
  bool found = false;            // the file could be opened
  bool whole = false;            // its length is the set's and every slice is good
  std::vector<bool> slice_good;  // each slice's MD5 and CRC-32 match at its place
  std::size_t good_slices() const;
};

// Checks `source` (nullptr: the file is missing) against the hashes of
// set.files[file], reading it once. A read that fails counts the slice it
// fell in as lost. Cannot fail otherwise.
FileState check_file(const RecoverySet& set, std::size_t file, ByteSource* source);

// Opens the files a rebuild reads. nullptr when one cannot be opened. May be
// called from several threads at once.
class SetFiles {
 public:
  virtual ~SetFiles() = default;
  virtual std::unique_ptr<ByteSource> open_file(std::size_t file) = 0;      // set.files[file]
  virtual std::unique_ptr<ByteSource> open_volume(std::size_t volume) = 0;  // set.volumes[volume]
};

// check_file for every file of the set, each opened through `files`, on up
// to `threads` threads at once: fewer when their slice buffers would pass
// 16 MiB. Cannot fail.
std::vector<FileState> check_files(const RecoverySet& set, SetFiles& files, unsigned threads);

enum class RebuildVerdict {
  whole,           // nothing to rebuild: every file is whole
  can_rebuild,     // the lost slices can be solved for
  too_few_slices,  // fewer recovery slices than lost slices
  unsolvable,      // the recovery slices do not give as many independent equations
  too_large,       // the rebuild would need more memory than rebuild_memory_limit
};

struct RebuildPlan {
  RebuildVerdict verdict = RebuildVerdict::whole;
  std::vector<std::uint32_t> lost;     // indexes of the lost slices in the whole set
  std::vector<std::size_t> used;       // indexes into set.recovery, one per lost slice
  std::vector<std::uint16_t> inverse;  // lost.size() rows of used.size(): lost = inverse * used
};

// Plans the rebuild of every file that is not whole, from `states` (one per
// file of the set). Cannot fail: what cannot be done is the verdict.
RebuildPlan plan_rebuild(const RecoverySet& set, std::span<const FileState> states);

struct RebuiltFile {
  std::size_t file = 0;  // index into set.files
  std::vector<std::byte> bytes;
};

enum class RebuildResult {
  rebuilt,        // every file that was not whole is in `files`, hashes checked
  read_failed,    // a file or volume could not be opened or read again
  hash_mismatch,  // a rebuilt slice or file does not match its hash: bad recovery data
};

struct Rebuild {
  RebuildResult result = RebuildResult::rebuilt;
  std::vector<RebuiltFile> files;  // only when rebuilt
};

// Carries out a plan whose verdict is can_rebuild, reading the good slices
// and the used recovery slices once each and adding each into the lost
// slices on up to `threads` threads. Returns no file unless every
// rebuilt slice matches its MD5 and CRC-32 and every rebuilt file its
// length and MD5.
Rebuild rebuild(const RecoverySet& set, std::span<const FileState> states, const RebuildPlan& plan,
                SetFiles& files, unsigned threads = 1);

}  // namespace meldry
