// End to end with Debian's par2 as the peer on POSIX: quarn cuts a file,
// `par2 create` makes recovery files over the pieces, and meldry tests and
// restores the set with pieces, volumes and the index file lost or damaged.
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
  std::map<std::string, Bytes> all;
  for (const auto& entry : fs::directory_iterator(directory))
    all[entry.path().filename().string()] = *read_file(entry.path());
  return all;
}

bool have_par2() { return std::system("par2 -V >/dev/null 2>&1") == 0; }

class RecoveryCli : public ::testing::Test {
 protected:
  RunResult run(const char* program, const std::vector<std::string>& args,
                const std::string& cwd = "") {
    RunOptions options;
    options.cwd = cwd.empty() ? dir.path() : cwd;
    options.env = {{"TZ", "UTC"}};
    options.time_limit_ms = 120000;
    return run_binary(program, args, options);
  }
  TempDir dir;
  const fs::path root = dir.path();
};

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
  ASSERT_EQ(std::system(("cd '" + pieces +
                         "' && par2 create -q -q -s10000 -c9 -n3 REPORT.par2 REPORT.? >/dev/null")
                            .c_str()),
            0);
  std::vector<std::string> volumes;
  for (const auto& [name, bytes] : contents_of(root / "made"))
    if (name.find(".vol") != std::string::npos) volumes.push_back(name);
  ASSERT_EQ(volumes, (std::vector<std::string>{"REPORT.vol0+2.par2", "REPORT.vol2+4.par2",
                                               "REPORT.vol6+3.par2"}));

  const auto lost = [](std::string piece) { return std::pair(piece, false); };
  const auto damaged = [](std::string piece) { return std::pair(piece, true); };
  const struct {
    std::string what;
    std::vector<std::pair<std::string, bool>> changes;  // removed, or a byte changed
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
    fs::remove_all(root / "set");
    fs::remove_all(root / "out");
    fs::copy(root / "made", root / "set");
    fs::create_directories(root / "out");
    for (const auto& [name, damage] : c.changes) {
      if (!damage) {
        fs::remove(root / "set" / name);
        continue;
      }
      Bytes bytes = *read_file(root / "set" / name);
      bytes[bytes.size() / 2] ^= std::byte{0x01};
      ASSERT_TRUE(write_file(root / "set" / name, bytes));
    }
    const auto before = contents_of(root / "set");

    const RunResult test = run(MELDRY_BINARY, {"-t", "set/REPORT.0"});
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
  ASSERT_EQ(std::system(("cd '" + (root / "set").string() +
                         "' && par2 create -q -q -s1048576 -c1 -n1 REPORT.par2 REPORT.? >/dev/null")
                            .c_str()),
            0);
  {
    const fs::path piece = root / "set/REPORT.0";
    Bytes bytes = *read_file(piece);
    bytes[bytes.size() / 2] ^= std::byte{0x20};
    ASSERT_TRUE(write_file(piece, bytes));
  }
  const auto before = contents_of(root / "set");

  // The test writes nothing; the restore leaves nothing aside.
  const RunResult test = run(MELDRY_BINARY, {"-t", "set/REPORT.0"});
  EXPECT_EQ(test.status, 1) << test.out;
  EXPECT_NE(test.out.find("The recovery data can rebuild every damaged file; a restore will do "
                          "so.\nTest failed.\n"),
            std::string::npos)
      << test.out;
  EXPECT_TRUE(contents_of(root / "out").empty());
  const RunResult restore = run(MELDRY_BINARY, {"set/REPORT.0", "out"});
  EXPECT_EQ(restore.status, 0) << restore.out;
  EXPECT_NE(restore.out.find("Rebuilt REPORT.0 from the recovery data.\n"
                             "Used 1 of the 1 recovery slices found.\n"),
            std::string::npos)
      << restore.out;
  EXPECT_EQ(contents_of(root / "out"), (std::map<std::string, Bytes>{{"REPORT.DAT", original}}));
  EXPECT_EQ(contents_of(root / "set"), before);
}

}  // namespace
}  // namespace meldry::testing
