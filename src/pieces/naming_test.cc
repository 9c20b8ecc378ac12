// Piece naming: where the base ends and how pieces are numbered.
#include "pieces/naming.h"

#include <gtest/gtest.h>

namespace meldry {
namespace {

TEST(PieceBase, CutsAfterTheLastDotOrAddsOne) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {
      {"A:REPORT.0", "A:REPORT."},
      {"A:REPORT.7", "A:REPORT."},
      {"A:REPORT.XYZ", "A:REPORT."},
      {"A:REPORT", "A:REPORT."},
      {"REPORT", "REPORT."},
      {"REPORT.0", "REPORT."},
      {"A:OLD.DIR\\REPORT", "A:OLD."},  // the directory part is searched too...
      {"old.dir/REPORT", "old."},
      {"", "."},
      {"REPORT.", "REPORT."},
      {"/home/u/REPORT.12", "/home/u/REPORT."},
      // ...but only when the name has no dot of its own.
      {"sets.v2/REPORT.0", "sets.v2/REPORT."},
      {"A:OLD.DIR\\REPORT.0", "A:OLD.DIR\\REPORT."},
  };
  for (const auto& c : cases) EXPECT_EQ(piece_base(c.name), c.base) << c.name;
}

TEST(PiecePath, AppendsTheNumberWithoutLeadingZeros) {
  EXPECT_EQ(piece_path("A:REPORT.", 0), "A:REPORT.0");
  EXPECT_EQ(piece_path("A:REPORT.", 9), "A:REPORT.9");
  EXPECT_EQ(piece_path("A:REPORT.", 10), "A:REPORT.10");
  EXPECT_EQ(piece_path("A:REPORT.", 255), "A:REPORT.255");
  EXPECT_EQ(piece_path(piece_base(""), 0), ".0");
  EXPECT_EQ(piece_path(piece_base("REPORT"), 0), "REPORT.0");
}

}  // namespace
}  // namespace meldry
