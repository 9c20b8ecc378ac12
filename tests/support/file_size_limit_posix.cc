// The file-size limit on POSIX: RLIMIT_FSIZE, with SIGXFSZ ignored.
#include <signal.h>
#include <sys/resource.h>

#include "support/file_size_limit.h"

namespace meldry::testing {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  before_ = limit.rlim_cur;
  // A write past the limit fails with EFBIG rather than end the process.
  handler_ = signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  held_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!held_) signal(SIGXFSZ, handler_);
}

FileSizeLimit::~FileSizeLimit() {
  if (!held_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(before_);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, handler_);
}

}  // namespace meldry::testing
