// The whole program with recovery data beside the pieces, on the in-memory host: lost,
// damaged and foreign pieces in several places, restored and tested.
#include "join/repair.h"

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "support/expected_texts.h"
#include "support/fake_host.h"
#include "support/par2_writer.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::FakeHost;
using namespace testing::expected;

// Four pieces of 6000, 6000, 6000 and 2000 bytes of data; the index and two
// volumes of two slices of 4096 bytes each, as recovery data over them.
struct RecoveredSet {
  Bytes original = testing::pattern_bytes(20000);
  std::vector<testing::PieceSpec> pieces = testing::split(original, {6000, 6000, 6000});
  std::vector<Bytes> encoded;
  Bytes index, volume_a, volume_b;
  RecoveredSet() {
    std::vector<testing::Par2Input> inputs;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
      encoded.push_back(testing::encode_piece(pieces[n]));
      inputs.push_back({"REPORT." + std::to_string(n), encoded.back()});
    }
    const testing::Par2Writer w(inputs, 4096);
    index = w.index();
    volume_a = w.volume({0, 1});
    volume_b = w.volume({2, 3});
  }
};

std::string checking(const std::string& what) {
  return "Checking the quarn files against the recovery data in " + what + " ...\n";
}
const std::string all_three = checking("REPORT.par2 and 2 more");

TEST(Repair, RestoreAndTestWithLostAndDamagedPieces) {
  const RecoveredSet set;
  const std::string pass =
      opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") + opened("in/REPORT.3");
  // A piece of the same name and date whose data differ, with a checksum
  // that fits them.
  const Bytes other_crc = testing::encode_piece([&] {
    testing::PieceSpec piece = set.pieces[1];
    piece.data[100 - 39] ^= std::byte{1};
    return piece;
  }());
  const struct {
    std::string what;
    std::vector<std::string> remove;
    std::map<std::string, Bytes> replace;
    std::string before;  // the recovery lines before the pass's own
    std::string restore_after, test_after;
    int restore_status, test_status;
  } cases[] = {
      {"nothing lost",
       {},
       {},
       all_three + "Every file matches the recovery data.\n",
       pass,
       pass + test_passed,
       0,
       0},
      {"the first piece lost",
       {"in/REPORT.0"},
       {},
       all_three + "  REPORT.0 is missing.\n",
       "Rebuilt REPORT.0 from the recovery data.\nUsed 2 of the 4 recovery slices found.\n" + pass,
       "The recovery data can rebuild every damaged file; a restore will do so.\n" + pass +
           test_failed,
       0,
       1},
      {"the last piece fails its CRC, the index file lost",
       {"in/REPORT.par2"},
       {{"in/REPORT.3",
         [&] {
           Bytes b = set.encoded[3];
           b[500] ^= std::byte{0x10};
           return b;
         }()}},
       checking("REPORT.vol0+2.par2 and 1 more") +
           "  REPORT.3 is damaged: 1 of 1 slices do not match the recovery data.\n",
       "Rebuilt REPORT.3 from the recovery data.\nUsed 1 of the 4 recovery slices found.\n" + pass,
       "The recovery data can rebuild every damaged file; a restore will do so.\n" + pass +
           test_failed,
       0,
       1},
      {"a piece of another cut that passes its own CRC, and a volume lost",
       {"in/REPORT.vol2+2.par2"},
       {{"in/REPORT.1", other_crc}},
       checking("REPORT.par2 and 1 more") +
           "  REPORT.1 is damaged: 2 of 2 slices do not match the recovery data.\n",
       "Rebuilt REPORT.1 from the recovery data.\nUsed 2 of the 2 recovery slices found.\n" + pass,
       "The recovery data can rebuild every damaged file; a restore will do so.\n" + pass +
           test_failed,
       0,
       1},
      {"two pieces lost, as many slices as the volumes hold",
       {"in/REPORT.0", "in/REPORT.2"},
       {},
       all_three + "  REPORT.0 is missing.\n  REPORT.2 is missing.\n",
       "Rebuilt REPORT.0 from the recovery data.\nRebuilt REPORT.2 from the recovery data.\n"
       "Used 4 of the 4 recovery slices found.\n" +
           pass,
       "The recovery data can rebuild every damaged file; a restore will do so.\n" + pass +
           test_failed,
       0,
       1},
      {"three pieces lost, more slices than the volumes hold",
       {"in/REPORT.1", "in/REPORT.2", "in/REPORT.3"},
       {},
       all_three + "  REPORT.1 is missing.\n  REPORT.2 is missing.\n  REPORT.3 is missing.\n" +
           "Unable to rebuild: 5 slices are lost and the recovery data holds 4.\n",
       "",
       opened("in/REPORT.0") + trying("in/REPORT.1") + open_failed + test_failed,
       1,
       1},
  };
  for (const auto& c : cases) {
    for (const bool test : {false, true}) {
      FakeHost host;
      for (std::size_t n = 0; n < set.encoded.size(); ++n)
        host.add("in/REPORT." + std::to_string(n), set.encoded[n]);
      host.add("in/REPORT.par2", set.index);
      host.add("in/REPORT.vol0+2.par2", set.volume_a);
      host.add("in/REPORT.vol2+2.par2", set.volume_b);
      for (const auto& path : c.remove) host.files.erase(path);
      for (const auto& [path, bytes] : c.replace) host.add(path, bytes);
      const auto before = host.files;
      const std::vector<std::string> args = test ? std::vector<std::string>{"-t", "in/REPORT.0"}
                                                 : std::vector<std::string>{"in/REPORT.0", "out"};
      const int status = run_program(host, args);
      const std::string shown = host.printed.substr(banner.size());
      SCOPED_TRACE(c.what + (test ? " (test)" : " (restore)"));
      EXPECT_EQ(status, test ? c.test_status : c.restore_status);
      auto after = host.files;
      if (!test && c.restore_status == 0) {
        ASSERT_TRUE(after.contains("out/REPORT.DOC"));
        EXPECT_EQ(*after["out/REPORT.DOC"], set.original);
        after.erase("out/REPORT.DOC");
      }
      // Nothing is left aside, and the pieces' directory is as it was.
      EXPECT_EQ(after, before);
      if (c.restore_status == 0 || test) {
        EXPECT_EQ(shown, c.before + (test ? c.test_after : c.restore_after));
      } else {
        EXPECT_EQ(shown,
                  c.before + "Check quarn files and recovery files for corruption.  Aborting.\n");
      }
    }
  }
}

}  // namespace
}  // namespace meldry
