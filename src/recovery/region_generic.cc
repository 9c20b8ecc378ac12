// Builds for processors without a vector region kernel, WebAssembly among
// them: the split-table kernel is the fast form.
#include "recovery/region_kernels.h"

namespace meldry {

std::span<const RegionKernel> region_kernels() { return {&region_split_table_kernel, 1}; }

}  // namespace meldry
