// A limit on the size of the files this process writes, for the tests of a
// write that fails as on a full disk, without a file system made full.
#pragma once

#include <cstdint>

namespace meldry::testing {

// While it lives, a write that would take a file of this process past
// `bytes` stores what fits and fails, without a signal; destroyed, it gives
// back the limit there was. Where the host has no such limit (Windows)
// nothing changes and held() is false.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
  std::uint64_t before_ = 0;        // the limit there was
  void (*handler_)(int) = nullptr;  // of the signal a write past the limit sends, before
};

}  // namespace meldry::testing
