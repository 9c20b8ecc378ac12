// Builds for processors without a carry-less multiply kernel, WebAssembly
// among them: the table-driven kernel is the fast form.
#include "pieces/checksum_kernels.h"

namespace meldry {

std::span<const CrcKernel> crc_kernels() { return {&crc_table_kernel, 1}; }

}  // namespace meldry
