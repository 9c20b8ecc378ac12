// Which stored file names may be created in the output directory.
#include "join/original_name.h"

#include <gtest/gtest.h>

#include <cstring>

namespace meldry {
namespace {

PieceHeader header_with(const char* bytes, std::size_t count) {
  PieceHeader h;
  std::memcpy(h.file_name.data(), bytes, count);
  return h;
}

TEST(OriginalFileName, AcceptsPlainNames) {
  for (const char* name : {"REPORT.DOC", "A", "12345678.123", "NO_EXT", "caf\xe9.txt", "...a"}) {
    const auto got = original_file_name(header_with(name, std::strlen(name) + 1));
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, name);
  }
}

TEST(OriginalFileName, RefusesNamesThatCouldLeaveTheDirectory) {
  for (const char* name :
       {"", ".", "..", "../X", "A/B", "A\\B", "C:X", "A\tB", "A\nB", "\x1b[2J", "DEL\x7f"}) {
    EXPECT_FALSE(original_file_name(header_with(name, std::strlen(name) + 1))) << name;
  }
}

TEST(OriginalFileName, RefusesAFieldWithoutNul) {
  EXPECT_FALSE(original_file_name(header_with("ABCDEFGHIJKLM", 13)));
  EXPECT_EQ(original_file_name(header_with("ABCDEFGHIJKL", 13)), "ABCDEFGHIJKL");
}

}  // namespace
}  // namespace meldry
