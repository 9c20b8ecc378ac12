// The forms of the region multiply-add built into this program, the hot loop
// of a rebuild, for the choice at run time, the differential tests and the
// benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace meldry {

// dst ^= factor * src for each little-endian 16-bit word of the `size` bytes
// (an even count) of src and dst, which do not overlap.
using RegionFunction = void (*)(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                std::size_t size);

// The most sources one call of a RegionManyFunction takes.
inline constexpr std::size_t region_many_most = 8;

// dst ^= factors[t] * srcs[t] for each t below `count` (at most
// region_many_most), over `size` bytes as RegionFunction; the sources do not
// overlap dst. dst is read and written once, not once a source.
using RegionManyFunction = void (*)(const std::uint16_t* factors, const std::byte* const* srcs,
                                    std::size_t count, std::byte* dst, std::size_t size);

struct RegionKernel {
  std::string_view name;
  RegionFunction multiply_add;       // equals region_multiply_add_reference on every input
  bool (*runs_here)();               // true when this CPU can run it
  RegionManyFunction multiply_many;  // nullptr when it has no form of its own for several
};

// The sum of `count` (at most region_many_most) sources into dst by
// `kernel`: its own multiply_many, else multiply_add for one after another.
void region_multiply_many(const RegionKernel& kernel, const std::uint16_t* factors,
                          const std::byte* const* srcs, std::size_t count, std::byte* dst,
                          std::size_t size);

// The kernels of this build, fastest first; the last is always the portable
// split-table one, which runs on every processor.
std::span<const RegionKernel> region_kernels();

// The portable kernel: two tables of 256 products, one for each byte of a word.
extern const RegionKernel region_split_table_kernel;

// The fastest kernel that runs here.
const RegionKernel& region_kernel();

// One word at a time through the field's multiply: the reference the kernels
// are tested against.
void region_multiply_add_reference(std::uint16_t factor, const std::byte* src, std::byte* dst,
                                   std::size_t size);

}  // namespace meldry
