// End to end with Debian's par2 as the peer on POSIX: quarn cuts a file,
// `par2 create` or quarn itself makes recovery files over the pieces, and
// meldry tests and restores the set with pieces, volumes and the index file
// lost or damaged; par2 verifies and repairs quarn's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

// The names and contents of the files of a directory.
std::map<std::string, Bytes> contents_of(const fs::path& directory) {
  // A map sorts by name, while directory_iterator promises no order. The lists of names the tests
  // collect from it can therefore be compared with fixed ones.
  std::map<std::string, Bytes> all;
  for (const auto& entry : fs::directory_iterator(directory))
    all[entry.path().filename().string()] = *read_file(entry.path());
  return all;
}

// Status 0 means that the shell found par2 and ran it; a command that is not found gives another
// status. Two tests skip themselves on false, a third leaves out its par2 rounds.
bool have_par2() { return std::system("par2 -V >/dev/null 2>&1") == 0; }

// Each change removes a file of `set`, or (true) flips a bit in its middle.
using Changes = std::vector<std::pair<std::string, bool>>;
std::pair<std::string, bool> lost(std::string name) { return {std::move(name), false}; }
std::pair<std::string, bool> damaged(std::string name) { return {std::move(name), true}; }
// A failed ASSERT here returns from spoil alone; the calling test goes on with its case.
void spoil(const fs::path& set, const Changes& changes) {
  for (const auto& [name, damage] : changes) {
    if (!damage) {
      // Removing a name that is not there is no error, so a misspelt row would leave the set as it
      // was.
      fs::remove(set / name);
      continue;
    }
    Bytes bytes = *read_file(set / name);
    // The length stays the same and one slice differs: in a piece of 30000 bytes, byte 15000 lies
    // in the second slice of 10000. The file must not be empty, or there is no byte to change.
    bytes[bytes.size() / 2] ^= std::byte{0x01};
    ASSERT_TRUE(write_file(set / name, bytes));
  }
}

// Gives a test its own temporary directory and runs the built programs from there, so that the
// short relative paths typed come back unchanged in the expected output.
class RecoveryCli : public ::testing::Test {
 protected:
  RunResult run(const char* program, const std::vector<std::string>& args,
                const std::string& cwd = "") {
    RunOptions options;
    options.cwd = cwd.empty() ? dir.path() : cwd;
    // A fixed zone keeps local times in the program the same on machines set to different zones.
    options.env = {{"TZ", "UTC"}};
    options.time_limit_ms = 120000;
    return run_binary(program, args, options);
  }
  // Must stay above root: members are initialised in the order they are declared, and root takes
  // its path from dir.
  TempDir dir;
  const fs::path root = dir.path();
};

// quarn cuts once into "made" and par2 adds its files there. A case then spoils a fresh copy, and
// runs first the test, then the restore on it.
TEST_F(RecoveryCli, RebuildsFromVolumesThatPar2Made) {
  if (!have_par2()) GTEST_SKIP() << "Debian's par2 is not installed";
  // 7 pieces of about 30000 bytes, in slices of 10000: 3 per piece, 21 in
  // all, and 9 recovery slices in the volumes.
  const Bytes original = pattern_bytes(200000, 3);
  fs::create_directories(root / "in");
  fs::create_directories(root / "made");
  ASSERT_TRUE(write_file(root / "in/report.dat", original));
  ASSERT_EQ(run(QUARN_BINARY, {"-s30000", "in/report.dat", "made"}).status, 0);
  const std::string pieces = (root / "made").string();
  // The shell's REPORT.? matches a single character after the dot, so it takes REPORT.0 to
  // REPORT.6 and would miss a piece numbered 10.
  ASSERT_EQ(std::system(("cd '" + pieces +
                         "' && par2 create -q -q -s10000 -c9 -n3 REPORT.par2 REPORT.? >/dev/null")
                            .c_str()),
            0);
  std::vector<std::string> volumes;
  for (const auto& [name, bytes] : contents_of(root / "made"))
    if (name.find(".vol") != std::string::npos) volumes.push_back(name);
  // A name tells the first slice and the count: 2 + 4 + 3 = 9 slices. The cases below count on
  // this split.
  ASSERT_EQ(volumes, (std::vector<std::string>{"REPORT.vol0+2.par2", "REPORT.vol2+4.par2",
                                               "REPORT.vol6+3.par2"}));

  // A row can be rebuilt while the slices lost do not outnumber those held. Two pieces lost need 2
  // x 3 = 6, but without vol2+4 there are 2 + 3 = 5. Two lost and one damaged in a single slice
  // need 3 + 3 + 1 = 7 of 9.
  const struct {
    std::string what;
    Changes changes;
    // The exit status of the restore; that of the test follows from whether the row changes
    // anything.
    int status;
    std::vector<std::string> lines;  // each shown, in the restore and in the test
  } cases[] = {
      {"nothing lost", {}, 0, {"Every file matches the recovery data.\n"}},
      {"the first piece lost", {lost("REPORT.0")}, 0, {"  REPORT.0 is missing.\n"}},
      {"the last piece damaged and the index file lost",
       {damaged("REPORT.6"), lost("REPORT.par2")},
       0,
       {"  REPORT.6 is damaged: 1 of 3 slices do not match the recovery data.\n"}},
      {"two pieces and the largest volume lost",
       {lost("REPORT.2"), lost("REPORT.4"), lost("REPORT.vol2+4.par2")},
       1,
       {"Unable to rebuild: 6 slices are lost and the recovery data holds 5.\n"}},
      {"three pieces lost",
       {lost("REPORT.1"), lost("REPORT.3"), damaged("REPORT.5")},
       0,
       {"  REPORT.5 is damaged: 1 of 3 slices do not match the recovery data.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case's copy has to go first: fs::copy without options fails on a file that already
    // exists.
    fs::remove_all(root / "set");
    fs::remove_all(root / "out");
    fs::copy(root / "made", root / "set");
    fs::create_directories(root / "out");
    spoil(root / "set", c.changes);
    // Taken after the spoiling, so that the comparison at the end also shows that no damaged or
    // lost file was repaired in place.
    const auto before = contents_of(root / "set");

    // REPORT.0 is typed even in the row that removed it: the set must then be found through the
    // recovery files beside it.
    const RunResult test = run(MELDRY_BINARY, {"-t", "set/REPORT.0"});
    // This holds because the rows with changes spoil at least one piece. A row that lost nothing
    // but recovery files would not fit it.
    const bool whole = c.changes.empty();
    EXPECT_EQ(test.status, whole ? 0 : 1) << test.out;
    EXPECT_NE(test.out.find(whole ? "Test passed.\n" : "Test failed.\n"), std::string::npos);
    const RunResult restore = run(MELDRY_BINARY, {"set/REPORT.0", "out"});
    EXPECT_EQ(restore.status, c.status) << restore.out;
    for (const auto& line : c.lines) {
      EXPECT_NE(test.out.find(line), std::string::npos) << test.out;
      EXPECT_NE(restore.out.find(line), std::string::npos) << restore.out;
    }
    if (c.status == 0) {
      for (const auto& [name, damage] : c.changes) {
        // The "Rebuilt" line is expected for pieces, not for a lost index file or volume.
        if (name.find(".par2") != std::string::npos) continue;
        EXPECT_NE(restore.out.find("Rebuilt " + name + " from the recovery data.\n"),
                  std::string::npos)
            << restore.out;
      }
      EXPECT_EQ(contents_of(root / "out"),
                (std::map<std::string, Bytes>{{"REPORT.DAT", original}}));
    } else {
      EXPECT_TRUE(contents_of(root / "out").empty());
    }
    // Nothing is written beside the pieces, by the restore or by the test.
    EXPECT_EQ(contents_of(root / "set"), before);
  }
}

// The same path as above, but for a piece too large to rebuild in memory, with exactly as much
// recovery data as the damage needs.
TEST_F(RecoveryCli, RebuildsBeyondMemoryThroughAFileAside) {
  if (!have_par2()) GTEST_SKIP() << "Debian's par2 is not installed";
  // A piece of 50 MiB with one slice of 1 MiB damaged, and a short one: the
  // whole damaged piece, more than a rebuild keeps in memory, is rebuilt.
  const Bytes original = pattern_bytes((50 << 20) + 1000, 5);
  fs::create_directories(root / "in");
  fs::create_directories(root / "set");
  fs::create_directories(root / "out");
  ASSERT_TRUE(write_file(root / "in/report.dat", original));
  ASSERT_EQ(run(QUARN_BINARY, {"-s50M", "in/report.dat", "set"}).status, 0);
  // One recovery slice of 1 MiB in one volume: it makes up for one damaged slice and leaves none
  // to spare.
  ASSERT_EQ(std::system(("cd '" + (root / "set").string() +
                         "' && par2 create -q -q -s1048576 -c1 -n1 REPORT.par2 REPORT.? >/dev/null")
                            .c_str()),
            0);
  {
    const fs::path piece = root / "set/REPORT.0";
    Bytes bytes = *read_file(piece);
    // One flipped bit spoils one slice; damage in a second would be more than the recovery data
    // holds.
    bytes[bytes.size() / 2] ^= std::byte{0x20};
    ASSERT_TRUE(write_file(piece, bytes));
  }
  const auto before = contents_of(root / "set");

  // The test writes nothing; the restore leaves nothing aside.
  const RunResult test = run(MELDRY_BINARY, {"-t", "set/REPORT.0"});
  // A set that can be rebuilt still fails the test, as its pieces are not whole now.
  EXPECT_EQ(test.status, 1) << test.out;
  EXPECT_NE(test.out.find("The recovery data can rebuild every damaged file; a restore will do "
                          "so.\nTest failed.\n"),
            std::string::npos)
      << test.out;
  // Looked at before the restore, which puts its output here.
  EXPECT_TRUE(contents_of(root / "out").empty());
  const RunResult restore = run(MELDRY_BINARY, {"set/REPORT.0", "out"});
  EXPECT_EQ(restore.status, 0) << restore.out;
  EXPECT_NE(restore.out.find("Rebuilt REPORT.0 from the recovery data.\n"
                             "Used the one recovery slice found.\n"),
            std::string::npos)
      << restore.out;
  // The whole directory is compared, so a file left aside in "out" would show up as a second
  // entry.
  EXPECT_EQ(contents_of(root / "out"), (std::map<std::string, Bytes>{{"REPORT.DAT", original}}));
  EXPECT_EQ(contents_of(root / "set"), before);
}

// Here a slice is as large as a piece, so a lost piece and a damaged one cost one slice alike, and
// two volumes of one slice cover two of them.
TEST_F(RecoveryCli, QuarnsVolumesRebuildAnyLostDisksTheyCover) {
  // 30000-byte disks: 8 pieces cut a little smaller so that each volume, a
  // slice as large as a piece and the packets of 8 pieces, fits one.
  const Bytes original = pattern_bytes(200000, 5);
  fs::create_directories(root / "in");
  fs::create_directories(root / "made");
  ASSERT_TRUE(write_file(root / "in/report.dat", original));
  const RunResult cut = run(QUARN_BINARY, {"-s30000", "-r", "2", "in/report.dat", "made"});
  ASSERT_EQ(cut.status, 0) << cut.out;
  // 7 x 27750 = 194250 bytes leave 5750 for an eighth piece. The 2250 bytes between 27750 and
  // 30000 are the room for what a piece or a volume carries besides its data.
  EXPECT_NE(cut.out.find("Cutting in/report.dat (200000 bytes) into 8 pieces stored as "
                         "REPORT.DAT.\n8 pieces and 2 recovery volumes: any 2 disks may be "
                         "lost.\nEach piece carries 27750 bytes of data, so that a recovery "
                         "volume fits on a disk like a piece.\n"),
            std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find("Writing made/REPORT.vol1+1.par2 ...Done\nThe 8 pieces of REPORT.DAT "
                         "are written.\nThe recovery data is in REPORT.par2 and 2 recovery "
                         "volumes.\n"),
            std::string::npos)
      << cut.out;
  const auto made = contents_of(root / "made");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : made) {
    names.push_back(name);
    EXPECT_LE(bytes.size(), 30000u) << name;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2", "REPORT.3", "REPORT.4",
                                      "REPORT.5", "REPORT.6", "REPORT.7", "REPORT.par2",
                                      "REPORT.vol0+1.par2", "REPORT.vol1+1.par2"}));

  // With one slice a piece, the third row needs one and vol1+1 still holds it; the last row needs
  // three and the two volumes hold two.
  const struct {
    std::string what;
    Changes changes;
    bool rebuilt;  // meldry gives the file back
  } cases[] = {
      {"nothing lost", {}, true},
      {"the first piece lost and the last damaged", {lost("REPORT.0"), damaged("REPORT.7")}, true},
      {"a piece and a volume lost, and the index file",
       {lost("REPORT.3"), lost("REPORT.vol0+1.par2"), lost("REPORT.par2")},
       true},
      {"both volumes lost", {lost("REPORT.vol0+1.par2"), lost("REPORT.vol1+1.par2")}, true},
      {"three pieces lost", {lost("REPORT.1"), lost("REPORT.2"), damaged("REPORT.4")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool peer : {false, true}) {
      // Without par2 the rounds with meldry still run, so this test is not skipped as a whole.
      if (peer && !have_par2()) continue;
      // par2 repairs the set in place, so its round and meldry's each start from a new copy.
      fs::remove_all(root / "set");
      fs::remove_all(root / "out");
      fs::copy(root / "made", root / "set");
      fs::create_directories(root / "out");
      spoil(root / "set", c.changes);
      if (peer) {
        // par2 verifies the set, and repairs each piece byte for byte.
        const std::string in = "cd '" + (root / "set").string() + "' && par2 ";
        // The pattern matches the index file as well as the volumes, so par2 finds a way in when
        // the index file is lost.
        const std::string files = " -q -q REPORT.*par2 >/dev/null 2>&1";
        // To par2 a set is whole while its pieces are, whatever volumes are lost. Just the first
        // change is looked at, so a row that spoils a piece must list a piece first.
        const bool whole =
            c.changes.empty() || c.changes[0].first.find(".par2") != std::string::npos;
        EXPECT_EQ(std::system((in + "verify" + files).c_str()) == 0, whole);
        EXPECT_EQ(std::system((in + "repair" + files).c_str()) == 0, c.rebuilt);
        if (!c.rebuilt) continue;
        for (const auto& [name, bytes] : made) {
          // The repair gives back the pieces; lost volumes and a lost index file stay lost.
          if (name.find(".par2") != std::string::npos) continue;
          EXPECT_EQ(read_file(root / "set" / name), bytes) << name;
        }
        continue;
      }
      // No row touches REPORT.5, so the piece typed is there in all of them.
      const RunResult restore = run(MELDRY_BINARY, {"set/REPORT.5", "out"});
      EXPECT_EQ(restore.status, c.rebuilt ? 0 : 1) << restore.out;
      std::map<std::string, Bytes> restored;
      if (c.rebuilt) restored["REPORT.DAT"] = original;
      EXPECT_EQ(contents_of(root / "out"), restored);
    }
  }
}

// The runs write to one directory in turn, so a run finds the files that the one before it left.
TEST_F(RecoveryCli, AnOlderSetsRecoveryFilesGoWithItsPieces) {
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  ASSERT_TRUE(write_file(root / "in/report.dat", pattern_bytes(100000, 6)));
  // Its bytes are no recovery data, yet it must go with the first run: the name alone marks it as
  // belonging to REPORT. The file of the base OTHER must outlast the three runs.
  ASSERT_TRUE(write_file(root / "out/REPORT.vol9+1.par2", to_bytes("not ours")));
  ASSERT_TRUE(write_file(root / "out/OTHER.vol0+1.par2", to_bytes("another base")));
  // The order of the rows matters: three volumes, then one, then none, so that the later runs have
  // files of an older set to remove.
  const struct {
    std::vector<std::string> volumes;   // the -r given, or none
    std::vector<std::string> recovery;  // the recovery files after
  } runs[] = {
      {{"-r3"},
       {"OTHER.vol0+1.par2", "REPORT.par2", "REPORT.vol0+1.par2", "REPORT.vol1+1.par2",
        "REPORT.vol2+1.par2"}},
      {{"-r1"}, {"OTHER.vol0+1.par2", "REPORT.par2", "REPORT.vol0+1.par2"}},
      {{}, {"OTHER.vol0+1.par2"}},
  };
  for (const auto& r : runs) {
    std::vector<std::string> args = r.volumes;
    args.insert(args.end(), {"-s30000", "in/report.dat", "out"});
    ASSERT_EQ(run(QUARN_BINARY, args).status, 0);
    std::vector<std::string> recovery;
    for (const auto& [name, bytes] : contents_of(root / "out"))
      if (name.ends_with(".par2")) recovery.push_back(name);
    // The list must match exactly, so a volume left from an earlier run fails here just as a
    // missing one does.
    EXPECT_EQ(recovery, r.recovery);
  }
}

}  // namespace
}  // namespace meldry::testing
