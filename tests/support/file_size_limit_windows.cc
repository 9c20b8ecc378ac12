// The file-size limit on Windows, which has none for a process.
#include "support/file_size_limit.h"

namespace meldry::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace meldry::testing
