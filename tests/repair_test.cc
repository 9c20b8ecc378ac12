// The whole program with recovery data beside the pieces, on the in-memory host: lost,
// damaged and foreign pieces in several places, restored and tested.
#include "join/repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "cli/entry.h"
#include "join/join_pass.h"
#include "join/paths.h"
#include "support/expected_texts.h"
#include "support/fake_host.h"
#include "support/par2_writer.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::FakeHost;
using namespace testing::expected;

// Four pieces of 6000, 6000, 6000 and 2000 bytes of data; the index and two
// volumes of two slices of 4096 bytes each, as recovery data over them, and
// a volume of one slice for sets that hold only it.
// Or, as `length` and `cuts` say, other pieces.
struct RecoveredSet {
  Bytes original;
  std::vector<testing::PieceSpec> pieces;
  std::vector<Bytes> encoded;
  Bytes index, volume_a, volume_b, volume_one;
  explicit RecoveredSet(std::size_t length = 20000,
                        const std::vector<std::size_t>& cuts = {6000, 6000, 6000})
      : original(testing::pattern_bytes(length)), pieces(testing::split(original, cuts)) {
    std::vector<testing::Par2Input> inputs;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
      encoded.push_back(testing::encode_piece(pieces[n]));
      inputs.push_back({"REPORT." + std::to_string(n), encoded.back()});
    }
    const testing::Par2Writer w(inputs, 4096);
    index = w.index();
    volume_a = w.volume({0, 1});
    volume_b = w.volume({2, 3});
    volume_one = w.volume({0});
  }
  // Puts the pieces, the index and the volumes in "in/" of `host`, but for
  // the paths in `remove`, and those in `replace` with other bytes.
  void put_in(FakeHost& host, const std::vector<std::string>& remove = {},
              const std::map<std::string, Bytes>& replace = {}) const {
    for (std::size_t n = 0; n < encoded.size(); ++n)
      host.add("in/REPORT." + std::to_string(n), encoded[n]);
    host.add("in/REPORT.par2", index);
    host.add("in/REPORT.vol0+2.par2", volume_a);
    host.add("in/REPORT.vol2+2.par2", volume_b);
    for (const auto& path : remove) host.files.erase(path);
    for (const auto& [path, bytes] : replace) host.add(path, bytes);
  }
};

// The program's arguments for a test of the set in "in/", or a restore into "out/".
std::vector<std::string> arguments(bool test) {
  return test ? std::vector<std::string>{"-t", "in/REPORT.0"}
              : std::vector<std::string>{"in/REPORT.0", "out"};
}

std::string checking(const std::string& what) {
  return "Checking the quarn files against the recovery data in " + what + " ...\n";
}
const std::string all_three = checking("REPORT.par2 and 2 more");
const std::string recovery_disk_prompt =
    "Insert another disk with recovery files of this set and press RETURN, or Q if there is "
    "none.";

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
           "  REPORT.3 is damaged: its one slice does not match the recovery data.\n",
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
      {"a piece with a byte more, one recovery slice left",
       {"in/REPORT.vol0+2.par2", "in/REPORT.vol2+2.par2"},
       {{"in/REPORT.vol0+1.par2", set.volume_one},
        {"in/REPORT.1",
         [&] {
           Bytes b = set.encoded[1];
           b.push_back(std::byte{0});
           return b;
         }()}},
       checking("REPORT.par2 and 1 more") +
           "  REPORT.1 is damaged: its length does not match the recovery data.\n",
       // Nothing is lost: the file is rebuilt from its own slices alone.
       "Rebuilt REPORT.1 from the recovery data.\nUsed 0 of the 1 recovery slices found.\n" + pass,
       "The recovery data can rebuild every damaged file; a restore will do so.\n" + pass +
           test_failed,
       0,
       1},
      {"the last piece lost, only the index file left",
       {"in/REPORT.3", "in/REPORT.vol0+2.par2", "in/REPORT.vol2+2.par2"},
       {},
       checking("REPORT.par2") + "  REPORT.3 is missing.\n" +
           "Unable to rebuild: 1 slice is lost and the recovery data holds none.\n",
       "",
       opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") +
           trying("in/REPORT.3") + open_failed + test_failed,
       1,
       1},
  };
  for (const auto& c : cases) {
    for (const bool test : {false, true}) {
      FakeHost host;
      set.put_in(host, c.remove, c.replace);
      const auto before = host.files;
      const int status = run_program(host, arguments(test));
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

// Pieces past REPORT.9 are said and handed to the pass by their numbers too.
TEST(Repair, PiecesOfTwoDigitsAreSaidInOrderAndRebuilt) {
  const RecoveredSet set(12500, std::vector<std::size_t>(11, 1000));
  FakeHost host;
  set.put_in(host, {"in/REPORT.10", "in/REPORT.2"});
  ASSERT_EQ(run_program(host, arguments(false)), 0);
  EXPECT_NE(host.printed.find("  REPORT.2 is missing.\n  REPORT.10 is missing.\n"
                              "Rebuilt REPORT.2 from the recovery data.\n"
                              "Rebuilt REPORT.10 from the recovery data.\n"),
            std::string::npos)
      << host.printed;
  EXPECT_EQ(*host.files["out/REPORT.DOC"], set.original);
}

// On a DOS-like host, where '/' parts directories too, the recovery files
// beside pieces named with it are found.
TEST(Repair, RecoveryFilesBesidePiecesNamedWithSlashesOnADosHost) {
  const RecoveredSet set;
  FakeHost host;
  host.spelling = dos_conventions;
  set.put_in(host, {"in/REPORT.1"});
  ASSERT_EQ(run_program(host, arguments(false)), 0) << host.printed;
  EXPECT_NE(host.printed.find(all_three + "  REPORT.1 is missing.\n"), std::string::npos)
      << host.printed;
  EXPECT_EQ(*host.files["out\\REPORT.DOC"], set.original);
}

// A page draws each piece from what the pass tells it: a piece read from its
// rebuild is told as rebuilt, in a restore and in a test alike.
TEST(Repair, TheObserverHearsEachRebuiltPieceAsRebuilt) {
  class Recorder final : public PassObserver {
   public:
    void piece(const PieceEvent& event) override {
      if (event.state != PieceState::opened)
        heard +=
            std::to_string(event.number) + ":" + std::string(piece_state_name(event.state)) + " ";
    }
    std::string heard;
  };
  const RecoveredSet set;
  Bytes damaged = set.encoded[3];
  damaged[500] ^= std::byte{0x10};
  const struct {
    std::vector<std::string> remove;
    std::map<std::string, Bytes> replace;
    std::string heard;
  } cases[] = {
      {{}, {}, "0:checked 1:checked 2:checked 3:checked "},
      {{"in/REPORT.1"}, {{"in/REPORT.3", damaged}}, "0:checked 1:rebuilt 2:checked 3:rebuilt "},
  };
  for (const auto& c : cases) {
    for (const bool test : {false, true}) {
      FakeHost host;
      set.put_in(host, c.remove, c.replace);
      Recorder recorder;
      run_program(host, arguments(test), &recorder);
      EXPECT_EQ(recorder.heard, c.heard) << (test ? "test" : "restore");
    }
  }
}

// The medium is asked of the host once in the run, in a restore and in a
// test alike, also when recovery data beside the pieces needs it.
TEST(Repair, TheInputMediumIsAskedOnceARun) {
  class Counting final : public FakeHost {
   public:
    DriveClass classify_medium(const std::string& path) override {
      if (path == "in/REPORT.0") ++asked;
      return FakeHost::classify_medium(path);
    }
    int asked = 0;
  };
  const RecoveredSet set;
  const std::string matched = "Every file matches the recovery data.\n";
  // On removable media every file lies in the drive here: none is asked for
  // in the check, and the pass asks for each disk once more.
  const std::string one_drive = all_three + recovery_disk_prompt + "\n" + matched +
                                "Each of these disks is asked for once more: REPORT.0 to "
                                "REPORT.3.\n";
  const struct {
    DriveClass drive;
    bool test;
    std::string starts;
  } cases[] = {{DriveClass::fixed, false, all_three + matched + opened("in/REPORT.0")},
               {DriveClass::fixed, true, all_three + matched + opened("in/REPORT.0")},
               {DriveClass::removable, false, one_drive + opened("in/REPORT.0")},
               {DriveClass::removable, true, one_drive + opened("in/REPORT.0")}};
  for (const auto& c : cases) {
    Counting host;
    set.put_in(host);
    host.drive = c.drive;
    host.press("q\r\r\r");
    SCOPED_TRACE(std::string(c.drive == DriveClass::fixed ? "fixed" : "removable") +
                 (c.test ? " (test)" : " (restore)"));
    EXPECT_EQ(run_program(host, arguments(c.test)), 0);
    EXPECT_TRUE(host.printed.substr(banner.size()).starts_with(c.starts))
        << host.printed.substr(banner.size());
    EXPECT_EQ(host.asked, 1);
  }
}

// A drive that holds one disk at a time, and a user who brings each disk
// asked for that they still have (a lost one they cannot), and at the
// question for more recovery disks the ones they hold, then Q.
class DiskDrive final : public FakeHost {
 public:
  std::vector<std::map<std::string, Bytes>> disks;  // by name in "in/"
  std::set<std::size_t> lost;
  std::vector<std::size_t> recovery_disks;  // brought in this order when asked for more
  std::vector<int> inserted;                // times each disk went into the drive
  std::size_t in_drive = 0;

  void insert(std::size_t disk) {
    if (!inserted.empty() && disk == in_drive) return;
    inserted.resize(disks.size());
    for (auto it = files.begin(); it != files.end();)
      it = it->first.starts_with("in/") ? files.erase(it) : std::next(it);
    for (const auto& [name, bytes] : disks[disk]) add("in/" + name, bytes);
    in_drive = disk;
    ++inserted[disk];
  }
  KeyPress read_key() override {
    ++keys_read;
    if (printed.ends_with(recovery_disk_prompt)) {
      if (recovery_disks.empty()) return {false, 'q'};
      insert(recovery_disks.front());
      recovery_disks.erase(recovery_disks.begin());
      return {false, '\r'};
    }
    const std::string asks = "Insert disk containing in/";
    const auto at = printed.rfind(asks);
    if (at != std::string::npos && printed.ends_with(" and press RETURN.")) {
      const std::string name = printed.substr(at + asks.size())
                                   .substr(0, printed.size() - at - asks.size() -
                                                  std::string(" and press RETURN.").size());
      for (std::size_t d = 0; d < disks.size(); ++d)
        if (disks[d].contains(name) && !lost.contains(d)) insert(d);
    }
    return {false, '\r'};
  }
};

// quarn's layout on removable media: a piece on each disk, then a volume on
// each disk after them. The run starts with the first volume's disk in the
// drive.
TEST(Repair, OnRemovableMediaEachDiskIsAskedForAtMostOnceMore) {
  const RecoveredSet set;
  const auto next = [](int n) { return prompt_next("in/REPORT." + std::to_string(n)) + "\n"; };
  const std::string found = checking("REPORT.vol0+2.par2") + recovery_disk_prompt + "\n";
  const std::string check_all = next(0) + next(1) + next(2) + next(3);
  const std::string pass = opened("in/REPORT.0") + next(1) + opened("in/REPORT.1") + next(2) +
                           opened("in/REPORT.2") + next(3) + opened("in/REPORT.3");
  const std::string aborting = "Check quarn files and recovery files for corruption.  Aborting.\n";
  const struct {
    std::string what;
    std::set<std::size_t> lost;     // disks 0 to 3 hold the pieces
    std::vector<std::size_t> more;  // the other recovery disks the user brings
    bool test;
    std::string shown;
    int status;
    std::set<std::size_t> asked_again;  // the disks asked for twice
  } cases[] = {
      {"piece 2 lost",
       {2},
       {},
       false,
       found + next(0) + next(1) + next(2) + next(3) + "  REPORT.2 is missing.\n" +
           "Rebuilt REPORT.2 from the recovery data.\nUsed 2 of the 2 recovery slices found.\n" +
           "Each of these disks is asked for once more: REPORT.0, REPORT.1 and REPORT.3.\n" +
           next(0) + opened("in/REPORT.0") + next(1) + opened("in/REPORT.1") +
           opened("in/REPORT.2") + next(3) + opened("in/REPORT.3"),
       0,
       {0, 1, 3}},
      // The first piece is rebuilt: the pass begins with no disk.
      {"piece 0 lost, the test",
       {0},
       {},
       true,
       found + check_all + "  REPORT.0 is missing.\n" +
           "The recovery data can rebuild every damaged file; a restore will do so.\n" +
           test_failed,
       1,
       {}},
      {"pieces 1 and 2 lost, one volume",
       {1, 2},
       {},
       false,
       found + check_all + "  REPORT.1 is missing.\n  REPORT.2 is missing.\n" +
           "Unable to rebuild: 4 slices are lost and the recovery data holds 2.\n" + aborting,
       1,
       {}},
      {"pieces 1 and 2 lost, the second volume brought",
       {1, 2},
       {5},
       false,
       checking("REPORT.vol0+2.par2") + recovery_disk_prompt + "\n" + recovery_disk_prompt + "\n" +
           check_all + "  REPORT.1 is missing.\n  REPORT.2 is missing.\n" +
           "Rebuilt REPORT.1 from the recovery data.\nRebuilt REPORT.2 from the recovery data.\n" +
           "Used 4 of the 4 recovery slices found.\n" +
           "Each of these disks is asked for once more: REPORT.0 and REPORT.3.\n" + next(0) +
           opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") + next(3) +
           opened("in/REPORT.3"),
       0,
       {0, 3}},
      // A disk without recovery files brought for them is said to be so; as
      // it holds piece 0, that piece is checked without a question.
      {"piece 2 lost, piece 0's disk brought for recovery",
       {2},
       {0},
       false,
       checking("REPORT.vol0+2.par2") + recovery_disk_prompt + "\n" +
           "No other recovery files of this set are on this disk.\n" + recovery_disk_prompt + "\n" +
           next(1) + next(2) + next(3) + "  REPORT.2 is missing.\n" +
           "Rebuilt REPORT.2 from the recovery data.\nUsed 2 of the 2 recovery slices found.\n" +
           "Each of these disks is asked for once more: REPORT.0, REPORT.1 and REPORT.3.\n" +
           next(0) + opened("in/REPORT.0") + next(1) + opened("in/REPORT.1") +
           opened("in/REPORT.2") + next(3) + opened("in/REPORT.3"),
       0,
       {0, 1, 3}},
      {"nothing lost, the test",
       {},
       {},
       true,
       found + check_all + "Every file matches the recovery data.\n" +
           "Each of these disks is asked for once more: REPORT.0 to REPORT.3.\n" + next(0) + pass +
           test_passed,
       0,
       {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskDrive host;
    for (std::size_t n = 0; n < set.encoded.size(); ++n)
      host.disks.push_back({{"REPORT." + std::to_string(n), set.encoded[n]}});
    host.disks.push_back({{"REPORT.vol0+2.par2", set.volume_a}});
    host.disks.push_back({{"REPORT.vol2+2.par2", set.volume_b}});
    host.drive_of_directory["in/"] = DriveClass::removable;
    host.lost = c.lost;
    host.recovery_disks = c.more;
    host.insert(4);
    const std::vector<std::string> args = c.test ? std::vector<std::string>{"-t", "in/REPORT.0"}
                                                 : std::vector<std::string>{"in/REPORT.0", "out"};
    EXPECT_EQ(run_program(host, args), c.status);
    EXPECT_EQ(host.printed.substr(banner.size()), c.shown);
    for (std::size_t d = 0; d < host.disks.size(); ++d) {
      const bool wanted = d == 4 || (d < 4 && !c.lost.contains(d)) ||
                          std::find(c.more.begin(), c.more.end(), d) != c.more.end();
      EXPECT_EQ(host.inserted[d], !wanted ? 0 : c.asked_again.contains(d) ? 2 : 1) << "disk " << d;
    }
    // A restore leaves the original and nothing else; a test, nothing.
    std::set<std::string> written;
    for (const auto& [path, bytes] : host.files)
      if (!path.starts_with("in/")) written.insert(path);
    if (!c.test && c.status == 0) {
      EXPECT_EQ(written, std::set<std::string>{"out/REPORT.DOC"});
      EXPECT_EQ(*host.files["out/REPORT.DOC"], set.original);
    } else {
      EXPECT_TRUE(written.empty());
    }
  }
}

// On removable media the pass reads each piece's disk again after the check,
// and a disk brought then must match the recovery data too: a piece of
// another cut of the same file, name and date in the header, passes its own
// checksum. It is refused as of another set and asked for again.
TEST(Repair, OnRemovableMediaAPieceReadAgainMustMatchTheRecoveryData) {
  const RecoveredSet set;
  testing::PieceSpec other = set.pieces[1];
  other.data[100] ^= std::byte{1};
  // The disks: the pieces 0 to 3, the first volume, the other cut's piece 1.
  std::vector<std::map<std::string, Bytes>> disks;
  for (std::size_t n = 0; n < set.encoded.size(); ++n)
    disks.push_back({{"REPORT." + std::to_string(n), set.encoded[n]}});
  disks.push_back({{"REPORT.vol0+2.par2", set.volume_a}});
  disks.push_back({{"REPORT.1", testing::encode_piece(other)}});
  // The disk the user puts in the drive at each question: none at the one
  // for more recovery disks (Q), each piece for the check, then for the pass
  // the other cut's piece 1 first, and at the question that follows the
  // right one.
  const std::vector<int> brought = {-1, 0, 1, 2, 3, 0, 5, 1, 2, 3};
  class ScriptedDrive final : public FakeHost {
   public:
    ScriptedDrive(const std::vector<std::map<std::string, Bytes>>& disks,
                  const std::vector<int>& brought)
        : disks_(disks), brought_(brought) {}
    void insert(std::size_t disk) {
      for (auto it = files.begin(); it != files.end();)
        it = it->first.starts_with("in/") ? files.erase(it) : std::next(it);
      for (const auto& [name, bytes] : disks_[disk]) add("in/" + name, bytes);
    }
    KeyPress read_key() override {
      const std::size_t k = static_cast<std::size_t>(keys_read++);
      if (k >= brought_.size() || brought_[k] < 0) return {false, 'q'};
      insert(static_cast<std::size_t>(brought_[k]));
      return {false, '\r'};
    }

   private:
    const std::vector<std::map<std::string, Bytes>>& disks_;
    const std::vector<int>& brought_;
  } host(disks, brought);
  host.drive_of_directory["in/"] = DriveClass::removable;
  host.insert(4);
  const std::vector<std::string> args = {"in/REPORT.0", "out"};
  EXPECT_EQ(run_program(host, args), 0);
  EXPECT_NE(host.printed.find("Quarn file in/REPORT.1 belongs to another set."), std::string::npos)
      << host.printed;
  EXPECT_EQ(host.keys_read, static_cast<int>(brought.size()));
  EXPECT_EQ(*host.files["out/REPORT.DOC"], set.original);
}

// A run of the pass with rebuilds that do not fit in memory: two lost
// pieces make 4 slots of 4096 bytes, kept in a file aside in chunks of 1920.
PassStatus join_beyond_memory(FakeHost& host, PassMode mode) {
  RunState state;
  prepare_paths(state, "in/REPORT.0", mode == PassMode::test ? "" : "out", host.conventions());
  state.copy_buffer = host.allocate(copy_buffer_size);
  state.rebuild_in_memory = 0;
  state.rebuild_chunks = 8 * 1216;
  return join_pieces(state, host, mode);
}

bool is_aside(const std::string& path) { return path.starts_with("out/.meldry-"); }

TEST(Repair, RebuildsBeyondMemoryInAFileAsideAndRemoveIt) {
  const RecoveredSet set;
  const std::string pass =
      opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") + opened("in/REPORT.3");
  const std::string lost_two = all_three + "  REPORT.0 is missing.\n  REPORT.2 is missing.\n";
  const std::string rebuilt_two =
      "Rebuilt REPORT.0 from the recovery data.\nRebuilt REPORT.2 from the recovery data.\n"
      "Used 4 of the 4 recovery slices found.\n";
  const struct {
    std::string what;
    PassMode mode;
    std::function<void(FakeHost&)> fault;
    std::string shown;
    PassStatus status;
    bool restored;
    bool left_aside;  // the file aside stays after the run
  } cases[] = {
      {"a restore",
       PassMode::restore,
       {},
       lost_two + rebuilt_two + pass,
       PassStatus::success,
       true,
       false},
      // A test writes nothing: the rebuild is worked out and checked, and
      // the test fails there, as pieces are not whole.
      {"a test",
       PassMode::test,
       {},
       lost_two + "The recovery data can rebuild every damaged file; a restore will do so.\n",
       PassStatus::failure,
       false,
       false},
      {"no file can be made aside", PassMode::restore, [](FakeHost& h) { h.refuse_create = true; },
       lost_two + "Unable to rebuild: the rebuilt files cannot be kept aside in out/.\n"
                  "Check quarn files and recovery files for corruption.  Aborting.\n",
       PassStatus::failure, false, false},
      {"the file aside runs out of room", PassMode::restore, [](FakeHost& h) { h.short_write = 2; },
       lost_two + "Unable to rebuild: the rebuilt files cannot be kept aside in out/.\n"
                  "Check quarn files and recovery files for corruption.  Aborting.\n",
       PassStatus::failure, false, false},
      // The page's downloads cannot be read again: nothing is begun there.
      {"a host that cannot read back what it writes", PassMode::restore,
       [](FakeHost& h) { h.reads_back = false; },
       lost_two + "Unable to rebuild: the rebuilt files cannot be kept aside in out/.\n"
                  "Check quarn files and recovery files for corruption.  Aborting.\n",
       PassStatus::failure, false, false},
      {"the file aside cannot be removed", PassMode::restore,
       [](FakeHost& h) { h.fail_remove = true; }, "", PassStatus::success, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    set.put_in(host);
    host.files.erase("in/REPORT.0");
    host.files.erase("in/REPORT.2");
    if (c.fault) c.fault(host);
    // The pass reads the rebuilt pieces out of the file aside.
    bool aside_while_read = false;
    host.on_read = [&](FakeHost& h) {
      for (const auto& [path, bytes] : h.files) aside_while_read |= is_aside(path);
    };
    const auto before = host.files;
    EXPECT_EQ(join_beyond_memory(host, c.mode), c.status);
    if (!c.shown.empty()) {
      EXPECT_EQ(host.printed, c.shown);
    }
    EXPECT_EQ(aside_while_read, c.restored);
    auto after = host.files;
    if (c.restored) {
      ASSERT_TRUE(after.contains("out/REPORT.DOC"));
      EXPECT_EQ(*after["out/REPORT.DOC"], set.original);
      after.erase("out/REPORT.DOC");
    }
    std::size_t aside = 0;
    for (auto it = after.begin(); it != after.end();)
      if (is_aside(it->first)) {
        ++aside;
        EXPECT_NE(host.printed.find("The rebuilt files kept aside as " + it->first +
                                    " could not be removed.\n"),
                  std::string::npos);
        it = after.erase(it);
      } else {
        ++it;
      }
    EXPECT_EQ(aside, c.left_aside ? 1u : 0u);
    EXPECT_EQ(after, before);
    if (c.mode == PassMode::test) {
      EXPECT_EQ(host.asides, 0);
    }
  }
}

// The file aside on the disk, through the host of this build (POSIX, or
// Windows under Wine): written, read by the pass while still open for the
// output, and removed.
TEST(Repair, BeyondMemoryOnThisBuildsHost) {
  namespace fs = std::filesystem;
  const RecoveredSet set;
  const testing::TempDir dir;
  const fs::path root = fs::u8path(dir.path());
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  for (std::size_t n = 1; n < set.encoded.size(); ++n)
    ASSERT_TRUE(testing::write_file(root / "in" / ("REPORT." + std::to_string(n)), set.encoded[n]));
  ASSERT_TRUE(testing::write_file(root / "in/REPORT.par2", set.index));
  ASSERT_TRUE(testing::write_file(root / "in/REPORT.vol0+2.par2", set.volume_a));
  const std::unique_ptr<Host> host = make_host();
  const char separator = host->conventions().separator;
  RunState state;
  prepare_paths(state, dir.path() + separator + "in" + separator + "REPORT.0",
                dir.path() + separator + "out", host->conventions());
  state.copy_buffer = host->allocate(copy_buffer_size);
  state.rebuild_in_memory = 0;
  EXPECT_EQ(join_pieces(state, *host, PassMode::restore), PassStatus::success);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root / "out"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"REPORT.DOC"});
  EXPECT_EQ(testing::read_file(root / "out/REPORT.DOC"), set.original);
}

}  // namespace
}  // namespace meldry
