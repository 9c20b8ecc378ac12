// A host that serves rebuilt pieces from their store in place of the files under
// their names, and passes every other call to the host it wraps.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recovery/rebuild.h"
#include "recovery/recovery_set.h"

namespace meldry {

// A rebuilt file as it lies in the store of its rebuild.
struct RebuiltPiece {
  std::shared_ptr<ByteSource> store;  // shared by the files of one rebuild
  StoreLayout layout;
  std::uint64_t first_slot = 0;
  std::uint64_t length = 0;
};

class RebuiltHost final : public Host {
 public:
  // `rebuilt` maps a path, as the pass will open it, to the rebuilt file it
  // is to read there instead of the file.
  RebuiltHost(Host& host, std::map<std::string, RebuiltPiece> rebuilt)
      : host_(host), rebuilt_(std::move(rebuilt)) {}

  HostConventions conventions() const override { return host_.conventions(); }
  void print(std::string_view text) override { host_.print(text); }
  bool prints_to_terminal() override { return host_.prints_to_terminal(); }
  KeyPress read_key() override { return host_.read_key(); }
  // A rebuilt path opens its bytes in the store, with no identity and facts
  // holding only the size; a read fails when the store's read does; any other path opens as the
  // wrapped host opens it.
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
  std::uint64_t open_files_limit() override { return host_.open_files_limit(); }
  bool reads_back_outputs() override { return host_.reads_back_outputs(); }
  std::unique_ptr<std::byte[]> allocate(std::size_t size) override { return host_.allocate(size); }

 private:
  Host& host_;
  std::map<std::string, RebuiltPiece> rebuilt_;
};

}  // namespace meldry
