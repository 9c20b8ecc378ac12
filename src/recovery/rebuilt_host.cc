// The rebuilt pieces as input files read out of their store.
#include "recovery/rebuilt_host.h"

#include <algorithm>

namespace meldry {
namespace {

// Serves a rebuilt path as a sequential reader over its store and hands any other path to the
// wrapped host.
class StoreInput final : public InputFile {
 public:
  explicit StoreInput(const RebuiltPiece& piece)
      : store_(piece.store), source_(*store_, piece.layout, piece.first_slot, piece.length) {}
  std::int64_t read(std::span<std::byte> buffer) override {
    const std::int64_t n = source_.read_at(at_, buffer);
    // A result of zero or less leaves the position alone, so the next read starts at the same
    // offset.
    if (n > 0) at_ += static_cast<std::uint64_t>(n);
    return n;
  }
  bool seek(std::int64_t offset) override {
    // The cast would turn -1 into 2^64 - 1; an offset past the end is accepted.
    if (offset < 0) return false;
    at_ = static_cast<std::uint64_t>(offset);
    return true;
  }
  std::optional<FileId> id() const override { return std::nullopt; }
  std::optional<FileFacts> facts() const override {
    FileFacts facts;
    facts.size = source_.size();
    return facts;
  }

 private:
  // Must stay declared before source_, whose initializer dereferences it.
  std::shared_ptr<ByteSource> store_;
  RebuiltSource source_;
  std::uint64_t at_ = 0;
};

}  // namespace

std::unique_ptr<InputFile> RebuiltHost::open_input(const std::string& path) {
  const auto found = rebuilt_.find(path);
  if (found == rebuilt_.end()) return host_.open_input(path);
  return std::make_unique<StoreInput>(found->second);
}

}  // namespace meldry
