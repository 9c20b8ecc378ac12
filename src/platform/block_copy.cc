// InputFile::copy one block at a time, for the hosts that do not move more.
#include <algorithm>

#include "platform/platform.h"

namespace meldry {

CopyResult InputFile::copy(std::int64_t length, OutputFile* output, std::span<std::byte> buffer,
                           const CopySeen& seen) {
  for (std::int64_t left = length; left > 0;) {
    const auto block = buffer.first(static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(copy_block_size))));
    const auto got = read(block);
    if (got < 0) return CopyResult::read_failed;
    if (static_cast<std::size_t>(got) < block.size()) return CopyResult::ended_early;
    if (output && output->write(block) != block.size()) return CopyResult::write_failed;
    seen(block);
    left -= static_cast<std::int64_t>(block.size());
  }
  return CopyResult::copied;
}

}  // namespace meldry
