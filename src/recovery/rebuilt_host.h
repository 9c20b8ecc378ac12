// A host that serves rebuilt pieces from memory in place of the files under
// their names, and passes every other call to the host it wraps.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace meldry {

class RebuiltHost final : public Host {
 public:
  // `rebuilt` maps a path, as the pass will open it, to the bytes it is to
  // read there instead of the file.
  RebuiltHost(Host& host,
              std::map<std::string, std::shared_ptr<const std::vector<std::byte>>> rebuilt)
      : host_(host), rebuilt_(std::move(rebuilt)) {}

  HostConventions conventions() const override { return host_.conventions(); }
  void print(std::string_view text) override { host_.print(text); }
  bool prints_to_terminal() override { return host_.prints_to_terminal(); }
  KeyPress read_key() override { return host_.read_key(); }
  // A rebuilt path opens its bytes in memory, with no identity and facts
  // holding only the size; any other path opens as the wrapped host opens it.
  std::unique_ptr<InputFile> open_input(const std::string& path) override;
  // A rebuilt path opens, whatever lies under its name.
  OpenFault open_fault(const std::string& path) override {
    return rebuilt_.contains(path) ? OpenFault::none : host_.open_fault(path);
  }
  std::unique_ptr<OutputDirectory> open_directory(const std::string& directory) override {
    return host_.open_directory(directory);
  }
  std::optional<FileId> file_id(const std::string& path) override { return host_.file_id(path); }
  DriveClass classify_medium(const std::string& path) override {
    return host_.classify_medium(path);
  }
  std::optional<std::uint64_t> free_bytes(const std::string& directory) override {
    return host_.free_bytes(directory);
  }
  std::unique_ptr<StopWatch> watch_for_stop() override { return host_.watch_for_stop(); }
  std::optional<std::vector<std::string>> list_directory(const std::string& directory) override {
    return host_.list_directory(directory);
  }
  unsigned worker_threads() override { return host_.worker_threads(); }
  std::unique_ptr<std::byte[]> allocate(std::size_t size) override { return host_.allocate(size); }

 private:
  Host& host_;
  std::map<std::string, std::shared_ptr<const std::vector<std::byte>>> rebuilt_;
};

}  // namespace meldry
