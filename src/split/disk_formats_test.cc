// The floppy formats: free space from the geometry, and names in any case.
#include "split/disk_formats.h"

#include <gtest/gtest.h>

namespace meldry {
namespace {

// What DOS's FORMAT reports as free on each freshly formatted disk.
TEST(DiskFormats, FreeSpaceOfEachFreshDisk) {
  const struct {
    std::string_view name;
    std::uint64_t free;
  } cases[] = {{"360K", 362'496},
               {"720K", 730'112},
               {"1.2M", 1'213'952},
               {"1.44M", 1'457'664},
               {"2.88M", 2'931'712}};
  for (const auto& c : cases) {
    const auto format = find_disk_format(c.name);
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(free_bytes_of(*format), c.free) << c.name;
  }
  EXPECT_EQ(std::size(disk_formats), std::size(cases));
}

TEST(DiskFormats, NamesInAnyCaseOnly) {
  EXPECT_TRUE(find_disk_format("1.44m"));
  EXPECT_TRUE(find_disk_format("360k"));
  for (const char* wrong : {"", "1.44", "1.44MB", "1440K", "2.88MM"})
    EXPECT_FALSE(find_disk_format(wrong)) << wrong;
}

}  // namespace
}  // namespace meldry
