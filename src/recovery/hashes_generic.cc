// Builds for processors without vector hash kernels, WebAssembly among them:
// the portable kernels are the fast forms.
#include "recovery/hash_kernels.h"

namespace meldry {

std::span<const Md5LanesKernel> md5_lanes_kernels() { return {&md5_serial_kernel, 1}; }
std::span<const Crc32Kernel> crc32_kernels() { return {&crc32_table_kernel, 1}; }

}  // namespace meldry
