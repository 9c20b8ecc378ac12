// The Windows host reads stored names in the system's OEM code page.
#include "platform/wide_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "platform/conventions.h"
#include "platform/platform.h"

namespace meldry {
namespace {

TEST(OemCodePage, IsTheSystemsAndWhatTheHostReadsNamesIn) {
  const auto page = oem_code_page();
  const auto host = make_host();
  const auto read_in = host->conventions().code_page;
  EXPECT_TRUE(std::equal(read_in.begin(), read_in.end(), page.begin(), page.end()));
  if (GetOEMCP() != 437) GTEST_SKIP() << "the OEM code page here is " << GetOEMCP();
  // Wine's default, and that of an English Windows: the system's table and
  // the one the other hosts carry agree on every byte.
  for (std::size_t at = 0; at < page.size(); ++at)
    EXPECT_EQ(page[at], code_page_437[at]) << std::hex << 0x80 + at;
}

}  // namespace
}  // namespace meldry
