// The probe name stands in for a name as the file system would judge it.
#include "platform/hidden_name.h"

#include <gtest/gtest.h>

#include <string>

namespace meldry {
namespace {

TEST(ProbeName, KeepsTheLengthAndReplacesTheWholeFirstCharacter) {
  const struct {
    std::string name, probe;
  } cases[] = {
      {"REPORT.0", ".EPORT.0"},
      {".hidden", "_hidden"},
      {"\xc3\x89t\xc3\xa9.0", "._t\xc3\xa9.0"},  // Été.0: no stray continuation byte
      {"\xe2\x82\xac", ".__"},                   // a three-byte character alone
      {"X", "."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_name(c.name), c.probe) << c.name;
    EXPECT_EQ(probe_name(c.name).size(), c.name.size()) << c.name;
  }
}

}  // namespace
}  // namespace meldry
