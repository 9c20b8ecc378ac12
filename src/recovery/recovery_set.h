// A recovery set as read from PAR 2.0 files, and the files it is read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/md5.h"

namespace meldry {

// Random access to the bytes of one file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to buffer.size() bytes at `offset`. Returns the number of bytes
  // stored (fewer only at the end of the file), or -1 when the read fails.
  virtual std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

// A file opened through the host as a ByteSource. nullptr when it cannot be
// opened or its size cannot be read.
std::unique_ptr<ByteSource> open_source(Host& host, const std::string& path);

// Bytes held in memory as a ByteSource; the span must outlive it.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override;

 private:
  std::span<const std::byte> bytes_;
};

// Reads exactly buffer.size() bytes at `offset`; false on a failed or short read.
bool read_exactly_at(ByteSource& source, std::uint64_t offset, std::span<std::byte> buffer);

// Fills `buffer` with the bytes at `offset` that lie before `end`, and zeros
// after them: a stretch of a slice, whose data end there. False on a failed
// or short read.
bool read_padded_at(ByteSource& source, std::uint64_t offset, std::uint64_t end,
                    std::span<std::byte> buffer);

struct SliceHash {
  Md5Digest md5{};
  std::uint32_t crc = 0;
};

// One file of the recovery set, with its slices' hashes.
struct RecoveryFile {
  Md5Digest id{};
  Md5Digest md5{};      // of the whole file
  Md5Digest md5_16k{};  // of its first 16 KiB
  std::uint64_t length = 0;
  std::string name;
  std::vector<SliceHash> slices;  // ceil(length / slice size) of them
  std::uint32_t first_slice = 0;  // the index of its first slice in the whole set
};

// Where one recovery slice's data lies.
struct RecoverySlice {
  std::uint32_t exponent = 0;
  std::size_t volume = 0;    // index into RecoverySet::volumes
  std::uint64_t offset = 0;  // of the data, slice_size bytes, in that volume
};

struct RecoverySet {
  Md5Digest id{};
  std::uint64_t slice_size = 0;
  std::vector<RecoveryFile> files;      // in the order of the Main packet
  std::uint32_t slice_count = 0;        // input slices over all files
  std::vector<RecoverySlice> recovery;  // each exponent once, in the order found
  std::vector<std::string> volumes;     // the names the recovery files were read under
  std::string creator;                  // the Creator packet's text, when one was read
};

}  // namespace meldry
