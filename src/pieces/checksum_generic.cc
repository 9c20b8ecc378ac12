// Builds for processors without an accelerated checksum kernel.
#include "pieces/checksum_kernels.h"

namespace meldry {

std::span<const CrcKernel> crc_kernels() { return {}; }

}  // namespace meldry
