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

// The most a rebuild holds in memory when it keeps what it rebuilds there:
// every slice of the files it rebuilds and the stretches it reads through
// (rebuild_batch_memory, or one slice when that is larger).
inline constexpr std::uint64_t rebuild_memory_limit = std::uint64_t{48} << 20;
// The most a rebuild that streams holds at once of the slices of the files
// it rebuilds, a chunk of each, with one chunk more; the stretches it reads
// through are rebuild_batch_memory more.
inline constexpr std::uint64_t rebuild_chunk_memory = std::uint64_t{24} << 20;
// What a rebuild's threads hold at once of the inputs they read, all told.
inline constexpr std::uint64_t rebuild_batch_memory = std::uint64_t{4} << 20;
// What a rebuild holds of the factors it multiplies its inputs by, two
// bytes for every input and lost slice: beyond it, the factors of a part of
// the inputs at a time, worked out again in every pass.
inline constexpr std::uint64_t rebuild_factor_memory = std::uint64_t{2} << 20;
// The smallest chunk a streamed rebuild takes of each slice (or the whole
// slice, when smaller): smaller chunks would make too many small reads.
inline constexpr std::uint64_t min_rebuild_chunk = 1024;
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
  // How many files the check and the rebuild may hold open at once through
  // this, across their threads: they run on fewer threads, with fewer
  // files each, to stay within it. At least 1.
  virtual std::size_t open_at_once() const { return ~std::size_t{0}; }
};

// check_file for every file of the set, each opened through `files`, on up
// to `threads` threads at once. Each thread takes files until it has 16
// slices, which it hashes side by side through a buffer of 64 KiB for each;
// so up to 16 files a thread are open at once, and a file that does not
// open is tried once more alone at the end. Cannot fail.
std::vector<FileState> check_files(const RecoverySet& set, SetFiles& files, unsigned threads);

enum class RebuildVerdict {
  whole,           // nothing to rebuild: every file is whole
  can_rebuild,     // the lost slices can be solved for
  too_few_slices,  // fewer recovery slices than lost slices
  unsolvable,      // the recovery slices do not give as many independent equations
  too_large,       // more lost slices than max_lost_slices, or the damaged files have so
                   // many slices that chunks of min_rebuild_chunk pass rebuild_chunk_memory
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

// Every slice of the files a rebuild puts back, each called a slot, in the
// order of the files and their slices, lies in the rebuild's store `chunk`
// bytes at a time: the first chunk of every slot, then the second of every
// slot, and so on, the last chunk of each slot maybe shorter. With a chunk
// of the whole slice the slots lie one after another, so each file lies
// whole, padded to its slices.
struct StoreLayout {
  std::uint64_t slice_size = 0;
  std::uint64_t chunk = 0;
  std::uint64_t slots = 0;
  // Where byte `at` (below slice_size) of slot `slot` lies in the store.
  std::uint64_t offset(std::uint64_t slot, std::uint64_t at) const;
  // How many bytes of a slot from its byte `at` on lie together there.
  std::uint64_t run(std::uint64_t at) const;
};

// A file put back by a rebuild, as it lies in the store.
struct RebuiltFile {
  std::size_t file = 0;          // index into set.files
  std::uint64_t first_slot = 0;  // the slot of its first slice
};

// One rebuilt file read out of its store, trimmed to its length. Reads fail
// as the store's do.
class RebuiltSource final : public ByteSource {
 public:
  // `store` must outlive it.
  RebuiltSource(ByteSource& store, const StoreLayout& layout, std::uint64_t first_slot,
                std::uint64_t length)
      : store_(store), layout_(layout), first_slot_(first_slot), length_(length) {}
  std::uint64_t size() const override { return length_; }
  std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override;

 private:
  ByteSource& store_;
  StoreLayout layout_;
  std::uint64_t first_slot_;
  std::uint64_t length_;
};

// Takes a rebuild's store in order, one block after another. False when it
// could not keep a block: the rebuild ends there.
class RebuildStore {
 public:
  virtual ~RebuildStore() = default;
  virtual bool append(std::span<const std::byte> block) = 0;
};

// Where a rebuild puts what it rebuilds.
enum class Keeping {
  memory,      // in Rebuild::bytes, in one pass: the store and the stretches read through,
               // which the caller keeps within rebuild_memory_limit
  store,       // appended to a RebuildStore, in chunks that fit rebuild_chunk_memory
  check_only,  // nowhere: each rebuilt slice is only checked against its hashes
};

enum class RebuildResult {
  rebuilt,        // every lost slice was solved for and matches its MD5 and CRC-32
  read_failed,    // a file or volume could not be opened or read again
  hash_mismatch,  // a rebuilt slice does not match its hash: bad recovery data
  store_failed,   // the store did not keep a block
};

struct Rebuild {
  RebuildResult result = RebuildResult::rebuilt;
  StoreLayout layout;
  std::vector<RebuiltFile> files;  // every file that is not whole, in the set's order
  std::vector<std::byte> bytes;    // the store, when kept in memory and rebuilt
};

// The bytes of every slice of every file that is not whole: the size of a
// rebuild's store.
std::uint64_t rebuild_store_size(const RecoverySet& set, std::span<const FileState> states);

// Carries out a plan whose verdict is can_rebuild. Each pass takes one chunk
// of every slot: it reads that chunk of every good slice of the set and of
// every used recovery slice once, and keeps the chunk of every slot as
// `keeping` says (`store` for Keeping::store). So every file and volume is
// read once in all, and at most the memory that `keeping` names is held
// (`chunk_memory` when it streams, `factor_memory` for the factors: tests
// make them small to cut slices into chunks and the inputs into parts).
// The chunk's bytes are split among up to `threads` threads, each of which
// opens the files through `files` itself, 16 inputs' files at a time, reads
// its own stretch of every input and adds it into its own stretch of every
// lost slice. Every
// rebuilt slice is checked against its MD5 and CRC-32 as it comes out; the
// whole files are for rebuilt_files_match to check once they lie in the
// store.
Rebuild rebuild(const RecoverySet& set, std::span<const FileState> states, const RebuildPlan& plan,
                SetFiles& files, Keeping keeping, RebuildStore* store = nullptr,
                unsigned threads = 1, std::uint64_t chunk_memory = rebuild_chunk_memory,
                std::uint64_t factor_memory = rebuild_factor_memory);

// A rebuild for files that can each be read only once, one after another in
// any order, such as pieces on removable disks with one disk in the drive at
// a time. It keeps one running sum for each recovery slice it is given:
// the slice's data, plus every good input slice times its constant to that
// slice's exponent, added as each file is read. Once every file was read the
// sums hold only what the lost slices give them, so the lost slices are
// solved from them without reading anything again. It holds the sums, the
// file being read and every slice of each file that is not whole, at most
// `memory` bytes in all: half of it for the sums, half for the slices.
class RunningRebuild {
 public:
  // `set` must outlive it; only its files and slice size are read.
  RunningRebuild(const RecoverySet& set, std::uint64_t memory);
  // Adds the recovery slice of `exponent` whose data lie at `offset` of
  // `volume`. False, and nothing kept, when that exponent is held already,
  // when its sum would pass the memory for the sums (room_for_more() says
  // so), when the read fails, or once a file was added: its sum would miss
  // what that file gave.
  bool add_recovery(std::uint32_t exponent, ByteSource& volume, std::uint64_t offset);
  bool room_for_more() const;
  std::size_t recovery_held() const { return exponents_.size(); }
  // Checks set.files[file] as check_file does (`source` nullptr: missing),
  // reading it once, and adds every good slice into the sums. A file that
  // is not whole is kept for the rebuild, when it fits. Cannot fail.
  FileState add_file(std::size_t file, ByteSource* source);
  // Once every file was added, `states[f]` as add_file said: plans the
  // rebuild over the recovery slices held (plan.used indexes them in the
  // order they were added), as plan_rebuild does, with too_large for a plan
  // that could rebuild but whose files not whole did not fit, or that has
  // too few slices when some were left out for room; and when it
  // can rebuild, solves for the lost slices, each checked against its MD5
  // and CRC-32. The store is kept in memory with a chunk of the whole slice;
  // its files lie in the order they were added. Call once.
  Rebuild finish(std::span<const FileState> states, RebuildPlan& plan);

 private:
  const RecoverySet& set_;
  std::uint64_t sums_room_;
  std::uint64_t files_room_;
  std::vector<std::uint32_t> exponents_;
  std::vector<std::vector<std::byte>> sums_;  // one slice each, for exponents_
  std::vector<std::byte> kept_;               // the slices of the files not whole
  std::vector<RebuiltFile> files_;            // those files, where they lie in kept_
  bool too_large_ = false;                    // a file not whole did not fit
  bool files_added_ = false;
  bool left_out_ = false;  // a recovery slice was given that did not fit
};

// True when every file of `rebuilt`, read back from `store`, has its length
// and MD5; the files are hashed side by side, up to 16 at once. False when
// one does not or a read fails.
bool rebuilt_files_match(const RecoverySet& set, const Rebuild& rebuilt, ByteSource& store);

}  // namespace meldry
