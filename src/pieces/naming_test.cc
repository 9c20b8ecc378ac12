// Piece naming: where the base ends, how pieces are numbered and which files
// hold a set's recovery data.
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

TEST(PieceNumber, IsWhatPiecePathAppendedAndNothingElse) {
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"R.0", 0},   {"r.12", 12}, {"R.255", 255}, {"R.256", -1}, {"R.99999999999", -1},
      {"R.01", -1}, {"R.", -1},   {"R.1a", -1},   {"R.-1", -1},  {"S.1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(piece_number(c.name, "R."), c.number) << c.name;
}

TEST(RecoveryFile, IsTheIndexOrAVolumeAfterTheBaseInAnyCase) {
  const struct {
    const char* name;
    const char* base;
    bool recovery;
  } cases[] = {
      {"REPORT.par2", "REPORT.", true},
      {"report.PAR2", "REPORT.", true},
      {"REPORT.vol0+1.par2", "REPORT.", true},
      {"REPORT.VOL00+01.PAR2", "report.", true},
      {"REPORT.volume.vol1+2.par2", "REPORT.", true},  // the rest only needs vol ... .par2
      {"REPORT.volume.vol1+2.par2", "REPORT.volume.", true},
      {"REPORT.vol.par2", "REPORT.", false},  // nothing between vol and .par2
      {"REPORT.par", "REPORT.", false},
      {"REPORT.0", "REPORT.", false},
      {"REPORT.par2", "OTHER.", false},
      {"OLD.REPORT.par2", "REPORT.", false},  // the base begins the name
      {"REPORT.par2.bak", "REPORT.", false},
      {"REP", "REPORT.", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_recovery_file(c.name, c.base), c.recovery) << c.name << " " << c.base;
}

}  // namespace
}  // namespace meldry
