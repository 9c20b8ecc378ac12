// The parts of the process runner every host shares: answering prompts,
// reading what was captured and temporary directories.
#include "support/run_binary.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace meldry::testing {

std::string ReplyScript::keys_due(std::string_view out) {
  std::string keys;
  while (next_ < replies_.size()) {
    const Reply& reply = replies_[next_];
    const std::size_t at = out.find(reply.prompt, searched_from_);
    if (at == std::string_view::npos) break;
    searched_from_ = at + reply.prompt.size();
    if (reply.before) reply.before();
    keys += reply.keys;
    ++next_;
  }
  return keys;
}

std::string captured_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  // create_directory fails on a name that exists, so a name is never shared.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate = base / ("meldry-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace meldry::testing
