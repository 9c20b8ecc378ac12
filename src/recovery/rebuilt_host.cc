// The rebuilt pieces as input files in memory.
#include "recovery/rebuilt_host.h"

#include <algorithm>
#include <cstring>

namespace meldry {
namespace {

class MemoryInput final : public InputFile {
 public:
  explicit MemoryInput(std::shared_ptr<const std::vector<std::byte>> bytes)
      : bytes_(std::move(bytes)) {}
  std::int64_t read(std::span<std::byte> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_->size() - std::min(at_, bytes_->size()));
    if (n) std::memcpy(buffer.data(), bytes_->data() + at_, n);
    at_ += n;
    return static_cast<std::int64_t>(n);
  }
  bool seek(std::int64_t offset) override {
    if (offset < 0) return false;
    at_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::optional<FileId> id() const override { return std::nullopt; }
  std::optional<FileFacts> facts() const override {
    FileFacts facts;
    facts.size = bytes_->size();
    return facts;
  }

 private:
  std::shared_ptr<const std::vector<std::byte>> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<InputFile> RebuiltHost::open_input(const std::string& path) {
  const auto found = rebuilt_.find(path);
  if (found == rebuilt_.end()) return host_.open_input(path);
  return std::make_unique<MemoryInput>(found->second);
}

}  // namespace meldry
