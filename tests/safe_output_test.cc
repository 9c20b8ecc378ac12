// End-to-end cases of the recreated file's safety on POSIX: it is written
// aside and takes its name whole at the end, so a restore never changes a
// piece, never mixes two runs, and a failed one never spoils a file that
// held the name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// The names in `directory`, which must hold nothing the program left behind.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A working directory holding the set "in/REPORT.*" and an empty "out".
class SafeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
  }
  RunResult meldry(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    return run_binary(MELDRY_BINARY, args, options);
  }
  void write(const std::string& base, const std::vector<PieceSpec>& pieces) {
    fs::create_directories(fs::path(dir / base).parent_path());
    ASSERT_TRUE(write_pieces(dir / base, pieces));
  }
  std::vector<Bytes> pieces_now(const std::string& base, std::size_t count) {
    std::vector<Bytes> now;
    for (std::size_t n = 0; n < count; ++n)
      now.push_back(read_file(dir / (base + std::to_string(n))).value_or(Bytes{}));
    return now;
  }

  TempDir dir;
  const Bytes original = pattern_bytes(70000);
  std::vector<PieceSpec> three = split(original, {32768, 32769});
};

// A restore over a file that holds the name: one that fails leaves that
// file as it was, to the byte, mode and date; one that succeeds replaces it
// whole, and a link to the old file keeps the old bytes. Into a free name a
// failed restore leaves what it wrote, writable and with the time of its
// writing.
TEST_F(SafeOutput, AFailedRestoreLeavesTheFileThatHeldTheNameAsItWas) {
  const struct {
    const char* what;
    void (*spoil)(std::vector<PieceSpec>&);
    std::size_t partial;  // what a free name holds afterwards
  } cases[] = {
      {"a piece cut short", [](auto& s) { s[1].cut_at = 40 + 100; }, 32768},
      {"no last mark", [](auto& s) { s[2].end_record = 0; }, 70000},
      {"a wrong piece number", [](auto& s) { s[2].piece_number = 7; }, 65537},
      {"a piece of another set", [](auto& s) { s[2].file_time = pack_time(9, 0, 0); }, 65537},
  };
  for (auto& piece : three) piece.file_date = pack_date(1994, 3, 15);
  write("first/REPORT.", three);
  const Bytes other = pattern_bytes(50000, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto broken = split(original, {32768, 32769});
    c.spoil(broken);
    write("in/REPORT.", broken);

    // Into a free name.
    RunResult r = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(r.status, 1);
    const auto partial = read_file(dir / "out/REPORT.DOC");
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, Bytes(original.begin(), original.begin() + c.partial));
    EXPECT_NE(stat_of(dir / "out/REPORT.DOC").st_mode & S_IWUSR, 0u);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"REPORT.DOC"});

    // Over a finished file, which another name links to as well.
    fs::remove(dir / "out/REPORT.DOC");
    ASSERT_EQ(meldry({"first/REPORT.0", "out"}).status, 0);
    fs::create_hard_link(dir / "out/REPORT.DOC", dir / "linked");
    const struct stat finished = stat_of(dir / "out/REPORT.DOC");
    r = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
    const struct stat after = stat_of(dir / "out/REPORT.DOC");
    EXPECT_EQ(after.st_ino, finished.st_ino);
    EXPECT_EQ(after.st_mode, finished.st_mode);
    EXPECT_EQ(after.st_mtime, finished.st_mtime);
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"REPORT.DOC"});

    // A good restore replaces it whole; the link keeps what it had.
    write("in/REPORT.", split(other, {20000, 20000}));
    r = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), other);
    EXPECT_EQ(read_file(dir / "linked"), original);
    fs::remove(dir / "linked");
  }
}

// The new file is the run's own: a set-id file or another owner's file at
// the name gives it nothing; its mode comes from the umask and the
// read-only attribute alone.
TEST_F(SafeOutput, TheRecreatedFileHasFreshPermissions) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another owner takes root";
  write("in/REPORT.", three);
  const std::string target = dir / "out/REPORT.DOC";
  ASSERT_TRUE(write_file(target, to_bytes("set-id")));
  ASSERT_EQ(chmod(target.c_str(), 06777), 0);
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  RunOptions options;
  options.umask = 022;
  EXPECT_EQ(meldry({"in/REPORT.0", "out"}, options).status, 0);
  const struct stat st = stat_of(target);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_file(target), original);
}

// For a user who may not write it, a read-only file at the name is not
// replaced, as an editor or rm would ask first; the run says so before
// copying anything.
TEST_F(SafeOutput, AReadOnlyFileIsNotReplacedForAUserWhoMayNotWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "the case runs as an ordinary user, which takes root";
  write("in/REPORT.", three);
  const std::string target = dir / "out/REPORT.DOC";
  ASSERT_TRUE(write_file(target, to_bytes("kept")));
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  for (const std::string& path : {dir.path(), dir / "in", dir / "out", target})
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  for (int n = 0; n < 3; ++n)
    ASSERT_EQ(chown((dir / ("in/REPORT." + std::to_string(n))).c_str(), 65534, 65534), 0);
  RunOptions nobody;
  nobody.user = 65534;
  nobody.group = 65534;
  const RunResult r = meldry({"in/REPORT.0", "out"}, nobody);
  EXPECT_EQ(r.out, banner + output_failed + short_usage);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(target), to_bytes("kept"));
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"REPORT.DOC"});
}

// What the rename would be refused over is refused before anything is copied,
// with the same message: another user's file in a sticky directory that is
// not the user's own, and a file marked append-only or immutable.
TEST_F(SafeOutput, WhatTheRenameWouldRefuseIsRefusedBeforeCopying) {
  if (geteuid() != 0) GTEST_SKIP() << "other users' files and file flags take root";
  write("in/REPORT.", three);
  const std::string target = dir / "out/REPORT.DOC";
  const std::string before = banner + output_failed + short_usage;
  const auto refused = [&](const RunOptions& options, const char* what) {
    const RunResult r = meldry({"in/REPORT.0", "out"}, options);
    EXPECT_EQ(r.out, before) << what;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(read_file(target), to_bytes("kept")) << what;
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"REPORT.DOC"}) << what;
  };
  {
    SCOPED_TRACE("sticky directory");
    ASSERT_TRUE(write_file(target, to_bytes("kept")));
    ASSERT_EQ(chmod((dir / "out").c_str(), 01777), 0);
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(chown(target.c_str(), 65533, 65533), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    RunOptions nobody;
    nobody.user = 65534;
    nobody.group = 65534;
    refused(nobody, "another user's file in a sticky directory");
  }
  for (const char* flag : {"+a", "+i"}) {
    SCOPED_TRACE(flag);
    fs::remove(target);
    ASSERT_TRUE(write_file(target, to_bytes("kept")));
    const std::string mark = std::string("chattr ") + flag + " '" + target + "' 2>/dev/null";
    if (std::system(mark.c_str()) != 0) {
      std::printf("this file system keeps no %s flag: that case is not run\n", flag);
      continue;
    }
    refused(RunOptions{}, flag);
    const std::string clear = std::string("chattr -ai '") + target + "'";
    ASSERT_EQ(std::system(clear.c_str()), 0);
  }
}

// A directory marked append-only takes new names but lets none go: a run
// into it succeeds and leaves the file alone there, no entry of its own.
TEST_F(SafeOutput, AnAppendOnlyDirectoryIsLeftHoldingTheFileAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "file flags take root";
  write("in/REPORT.", three);
  const std::string out = dir / "out";
  if (std::system(("chattr +a '" + out + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system keeps no append-only flag";
  const RunResult r = meldry({"in/REPORT.0", "out"});
  const auto names = names_in(out);
  ASSERT_EQ(std::system(("chattr -a '" + out + "'").c_str()), 0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names, std::vector<std::string>{"REPORT.DOC"});
}

// Six sets with one stored name restored into one directory at once: every
// run succeeds and the name ends holding one of the six originals whole,
// the last to finish.
TEST_F(SafeOutput, RunsSideBySideNeverMixTheirData) {
  constexpr int sets = 6;
  std::vector<Bytes> originals;
  for (int s = 0; s < sets; ++s) {
    originals.push_back(pattern_bytes(300000, static_cast<std::uint32_t>(s + 1)));
    write("set" + std::to_string(s) + "/REPORT.",
          split(originals.back(), {32768, 65536, 100000, 50000}));
  }
  for (int round = 0; round < 10; ++round) {
    std::vector<RunResult> results(sets);
    std::vector<std::thread> runs;
    for (int s = 0; s < sets; ++s)
      runs.emplace_back([&, s] {
        results[s] = meldry({"set" + std::to_string(s) + "/REPORT.0", "out"});
      });
    for (auto& run : runs) run.join();
    for (int s = 0; s < sets; ++s) EXPECT_EQ(results[s].status, 0) << round << " " << s;
    const auto output = read_file(dir / "out/REPORT.DOC");
    ASSERT_TRUE(output);
    EXPECT_NE(std::find(originals.begin(), originals.end(), *output), originals.end()) << round;
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"REPORT.DOC"});
  }
}

// A neighbour changes the output directory right before the program first
// creates a file: the output name becomes a hard link to a piece, or the
// output directory a link to the pieces' own. No piece changes, and the run
// either refuses or succeeds where the directory was when it started.
TEST_F(SafeOutput, ARacingNeighbourChangesNoPiece) {
  if (std::string(NEIGHBOUR).empty()) GTEST_SKIP() << "the neighbour is not built here";
  const std::string preload =
      std::string(SANITIZER_RUNTIME).empty() ? NEIGHBOUR : SANITIZER_RUNTIME " " NEIGHBOUR;
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  write("in/REPORT.", three);
  const auto pieces = pieces_now("in/REPORT.", 3);
  RunOptions options;
  options.env = {
      {"LD_PRELOAD", preload},
      {"MELDRY_NEIGHBOUR", "link\t" + dir / "in/REPORT.1" + "\t" + dir / "out/REPORT.1"}};
  RunResult r = meldry({"in/REPORT.0", "out"}, options);
  EXPECT_EQ(r.out, banner + output_is_piece);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pieces_now("in/REPORT.", 3), pieces);
  EXPECT_EQ(stat_of(dir / "out/REPORT.1").st_ino, stat_of(dir / "in/REPORT.1").st_ino);

  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  options.env[1].second = "swap\t" + dir / "out" + "\t" + dir / "in";
  r = meldry({"in/REPORT.0", "out"}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(pieces_now("in/REPORT.", 3), pieces);
  EXPECT_EQ(read_file(dir / "out.old/REPORT.1"), original);
}

// A FAT file system through FUSE compares names in any case and numbers a
// file anew at every look-up, so only the name shows that the output would
// land on a piece; it has neither unnamed files nor hard links, so the file
// is written under a hidden name and renamed.
class OnFat : public SafeOutput {
 protected:
  void SetUp() override {
    SafeOutput::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting through FUSE here takes root";
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.fat >/dev/null") != 0)
      GTEST_SKIP() << "fusefat or mkfs.fat is missing (Debian packages fusefat, dosfstools)";
    fs::create_directories(mount);
    const std::string image = dir / "fat.img";
    const std::string make = "truncate -s 4M '" + image + "' && mkfs.fat '" + image +
                             "' >/dev/null && fusefat -o rw+ '" + image + "' '" + mount +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "FUSE cannot mount here";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) std::system(("fusermount3 -u '" + mount + "' || umount '" + mount + "'").c_str());
  }

  const std::string mount = dir / "fat";
  bool mounted = false;
};

TEST_F(OnFat, AStoredNameThatIsAPieceInAnotherCaseIsRefused) {
  for (auto& piece : three) piece.file_name = name_field("report.0");
  ASSERT_TRUE(write_pieces(mount + "/REPORT.", three));
  const auto pieces = pieces_now("fat/REPORT.", 3);
  const RunResult r = meldry({"fat/REPORT.0", "fat"});
  EXPECT_EQ(r.out, banner + output_is_piece);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(pieces_now("fat/REPORT.", 3), pieces);
  EXPECT_EQ(names_in(mount), (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2"}));
}

// FAT cannot store '?': the name is refused before any piece is copied, and
// the probe that found it out leaves nothing.
TEST_F(OnFat, ANameFatCannotStoreIsRefusedBeforeCopying) {
  for (auto& piece : three) piece.file_name = name_field("A?B.DOC");
  ASSERT_TRUE(write_pieces(mount + "/REPORT.", three));
  const RunResult r = meldry({"fat/REPORT.0", "fat"});
  EXPECT_EQ(r.out, banner + output_failed + short_usage);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(names_in(mount), (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2"}));
}

TEST_F(OnFat, RestoresAndKeepsAPartialFileWithoutLinks) {
  ASSERT_TRUE(write_pieces(mount + "/REPORT.", three));
  RunResult r = meldry({"fat/REPORT.0", "fat"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(mount + "/REPORT.DOC"), original);

  // fusefat cannot empty a file, so the set is written anew.
  three[2].end_record = 0;
  for (const auto& name : names_in(mount)) fs::remove(mount + "/" + name);
  ASSERT_TRUE(write_pieces(mount + "/REPORT.", three));
  r = meldry({"fat/REPORT.0", "fat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(mount + "/REPORT.DOC"), original);
  EXPECT_EQ(names_in(mount),
            (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2", "REPORT.DOC"}));
}

}  // namespace
}  // namespace meldry::testing
