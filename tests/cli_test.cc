// End-to-end cases: the built program on piece sets from the writer, with its
// exact standard output, exit status and the file it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

// A working directory holding the set "in/REPORT.*" and an empty "out".
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
  }
  RunResult meldry(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    return run_binary(MELDRY_BINARY, args, options);
  }
  void write(const std::vector<PieceSpec>& pieces) {
    ASSERT_TRUE(write_pieces(dir / "in/REPORT.", pieces));
  }
  bool exists(const std::string& relative) { return std::filesystem::exists(dir / relative); }

  TempDir dir;
  const Bytes original = pattern_bytes(70000);
  std::vector<PieceSpec> three = split(original, {32768, 32769});
};

struct UsageCase {
  std::vector<std::string> args;
  std::string out;  // after the banner
  int status;
};

TEST_F(Cli, CommandLinesThatNeverReachASet) {
  const UsageCase cases[] = {
      {{}, "Invalid number of arguments.\n" + short_usage + "Program aborted.\n", 1},
      {{"in/REPORT.0"}, "Invalid number of arguments.\n" + short_usage + "Program aborted.\n", 1},
      {{"a", "b", "c"}, "Invalid number of arguments.\n" + short_usage + "Program aborted.\n", 1},
      // A leading '/' starts a path here, so "/T" is a name, not the test option.
      {{"/T"}, "Invalid number of arguments.\n" + short_usage + "Program aborted.\n", 1},
      {{"-x"}, "Invalid option: x.\n" + long_help, 1},
      {{"-"}, "Invalid option: .\n" + long_help, 1},
      {{"-o", "in/REPORT.0", "out"}, "Invalid option: o.\n" + long_help, 1},
      {{"-s"}, "Invalid option: s.\n" + long_help, 1},
      {{"-xyz", "-t"}, "Invalid option: xyz.\n" + long_help, 1},
      {{"-h"}, long_help, 0},
      {{"-H", "in/REPORT.0", "out"}, long_help, 0},
      {{"-?"}, long_help, 0},
      {{"-help", "-t"}, long_help, 0},
      {{"-t"},
       "Unable to open input file.  Aborted.\n"
       "REMEMBER:  the first quarn file must be in the input directory.\n" +
           short_usage + "Test failed.\n",
       1},
  };
  for (const auto& c : cases) {
    const RunResult r = meldry(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + ' ';
    EXPECT_EQ(r.out, banner + c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, c.status) << shown;
  }
}

TEST_F(Cli, RestoresTheOriginalWithEveryStepShown) {
  write(three);
  const RunResult r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(Cli, AnyPieceNameAndEitherDirectorySpellingWork) {
  write(three);
  for (const char* piece : {"in/REPORT.2", "in/REPORT", "in/REPORT.XYZ"}) {
    for (const char* out : {"out", "out/"}) {
      std::filesystem::remove(dir / "out/REPORT.DOC");
      const RunResult r = meldry({piece, out});
      EXPECT_EQ(r.status, 0) << piece << ' ' << out;
      EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original) << piece << ' ' << out;
    }
  }
}

TEST_F(Cli, AbsolutePathsAreNamesNotOptions) {
  write(three);
  const RunResult r = meldry({dir / "in/REPORT.0", dir / "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(Cli, TestRunsWherePlacedAndWritesNothing) {
  write(three);
  const std::string passed =
      opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") + "Test passed.\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t", "in/REPORT.0"}, {"in/REPORT.0", "out", "-t"}, {"-T", "-h", "in/REPORT.0"}}) {
    const RunResult r = meldry(args);
    EXPECT_EQ(r.out, banner + passed) << args[0];
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(exists("out/REPORT.DOC"));
}

TEST_F(Cli, AFailedChecksumIsReportedAndFailsTheRun) {
  three[1].crc = 0x1234;
  write(three);
  const std::string shown = opened("in/REPORT.0") + opened("in/REPORT.1") +
                            "WARNING:  file in/REPORT.1 fails CRC check.\n" + opened("in/REPORT.2");
  const RunResult test = meldry({"-t", "in/REPORT.0"});
  EXPECT_EQ(test.out, banner + shown + "Test failed.\n");
  EXPECT_EQ(test.status, 1);

  const RunResult restore = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(restore.out, banner + shown);
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);  // all data is still copied
}

// Each case spoils the three-piece set one way; the run stops with the message.
struct BrokenSet {
  const char* what;
  void (*spoil)(std::vector<PieceSpec>&);
  std::string out;  // after the banner
};

TEST_F(Cli, BrokenSetsStopWithTheirMessage) {
  const std::string p0 = opened("in/REPORT.0");
  const std::string p1 = opened("in/REPORT.1");
  const std::string fatal3 = "File has incorrect length.\nProgram aborting.\n";
  const BrokenSet cases[] = {
      {"no piece 0", [](auto& s) { s.clear(); },
       "Unable to open input file.  Aborted.\n"
       "REMEMBER:  the first quarn file must be in the input directory.\n" +
           short_usage},
      {"compat level 11", [](auto& s) { s[0].compat_level = 11, s[0].version = 12; },
       "Input file was created by an incompatible version of quarn (1.2).\n"
       "Unable to MELDRY it.  Aborting.\n"},
      {"no last mark", [](auto& s) { s[2].end_record = 0; },
       p0 + p1 + opened("in/REPORT.2") + trying("in/REPORT.3") + "Open failed!\nAborting.\n"},
      {"wrong number", [](auto& s) { s[1].piece_number = 7; },
       p0 + p1 + "Input file contains incorrect quarn number.\nAborted.\n"},
      {"other version", [](auto& s) { s[2].version = 11; },
       p0 + p1 + opened("in/REPORT.2") +
           "Quarn file in/REPORT.2 was created with a different version.\n"
           "Check quarn files for corruption.  Aborting.\n"},
      {"length mark",
       [](auto& s) {
         s[1].length_mark = {0, 1, 1};
       },
       p0 + p1 + fatal3},
      {"header cut", [](auto& s) { s[1].cut_at = 39; }, p0 + p1 + fatal3},
      {"data cut", [](auto& s) { s[1].cut_at = 40 + 100; }, p0 + p1 + fatal3},
      {"trailer cut", [](auto& s) { s[0].cut_at = 40 + 32768 + 9; }, p0 + fatal3},
      {"negative length", [](auto& s) { s[1].data_length = -1; }, p0 + p1 + fatal3},
      {"length of 2^30", [](auto& s) { s[1].data_length = 1 << 30; }, p0 + p1 + fatal3},
      {"data before the file", [](auto& s) { s[1].data_start = -40; }, p0 + p1 + fatal3},
      {"unsafe name", [](auto& s) { s[0].file_name = name_field("../EVIL"); },
       "Input file contains an invalid original file name.\nAborted.\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir / "in");
    std::filesystem::create_directories(dir / "in");
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / "out");
    auto pieces = three;
    c.spoil(pieces);
    write(pieces);
    const RunResult r = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(r.out, banner + c.out) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    const RunResult t = meldry({"-t", "in/REPORT.0"});
    const bool fatal = c.out.ends_with("Program aborting.\n");
    EXPECT_EQ(t.out, banner + c.out + (fatal ? "" : "Test failed.\n")) << c.what;
    EXPECT_EQ(t.status, 1) << c.what;
  }
  EXPECT_FALSE(exists("EVIL"));
}

TEST_F(Cli, AShortPieceNeverLeaksStaleBytesIntoTheOutput) {
  three[1].cut_at = 40 + 100;
  write(three);
  meldry({"in/REPORT.0", "out"});
  // Piece 0 is whole; of piece 1 nothing is written, since its block is short.
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), three[0].data);
}

TEST_F(Cli, OutputThatCannotBeCreated) {
  write(three);
  const RunResult r = meldry({"in/REPORT.0", "missing/dir"});
  EXPECT_EQ(r.out, banner + "Unable to open output file.  Check destination disk.\n" + short_usage);
  EXPECT_EQ(r.status, 1);
  const RunResult empty = meldry({"in/REPORT.0", ""});
  EXPECT_EQ(empty.out, r.out);
  EXPECT_EQ(empty.status, 1);
  EXPECT_FALSE(exists("REPORT.DOC"));
}

TEST_F(Cli, FailedReadsAndWritesAreFatal) {
  write(three);
  // Reading /proc/self/mem at offset 0 fails: no page is mapped there.
  std::filesystem::remove(dir / "in/REPORT.1");
  std::filesystem::create_symlink("/proc/self/mem", dir / "in/REPORT.1");
  RunResult r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + opened("in/REPORT.1") +
                       "Unable to read data from file. Check disk before continuing.\n"
                       "Program aborting.\n");
  EXPECT_EQ(r.status, 1);

  std::filesystem::remove(dir / "in/REPORT.1");
  std::filesystem::remove(dir / "out/REPORT.DOC");
  write(three);
  // Every write to /dev/full fails.
  std::filesystem::create_symlink("/dev/full", dir / "out/REPORT.DOC");
  r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") +
                       "Unable to write data to output file.  Check disk before continuing.\n"
                       "Program aborting.\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, MissingPieceDirectoryIsAnInvalidDrive) {
  const RunResult r = meldry({"nowhere/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + "Invalid input drive specification.\n" + long_help);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, OutputNamingAPieceIsRefusedAndThePieceKept) {
  const std::string refused = "Output file is one of the quarn files.\nAborted.\n";
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  write(three);
  const auto piece1 = read_file(dir / "in/REPORT.1");
  RunResult r = meldry({"in/REPORT.0", "in"});
  EXPECT_EQ(r.out, banner + refused);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "in/REPORT.1"), piece1);

  // The same file under another name: a link in the output directory.
  std::filesystem::create_symlink(dir / "in/REPORT.2", dir / "out/REPORT.1");
  const auto piece2 = read_file(dir / "in/REPORT.2");
  r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + refused);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "in/REPORT.2"), piece2);
}

TEST_F(Cli, AnExistingUnrelatedFileIsReplaced) {
  write(three);
  ASSERT_TRUE(write_file(dir / "out/REPORT.DOC", to_bytes(std::string(100000, 'x'))));
  EXPECT_EQ(meldry({"in/REPORT.0", "out"}).status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

RunOptions in_zone(const char* tz) {
  RunOptions options;
  options.env = {{"TZ", tz}};
  return options;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

TEST_F(Cli, NameFromPieceZeroAttributesAndDateFromTheLast) {
  for (auto& piece : three) piece.file_date = pack_date(1990, 1, 1);
  three[0].file_name = name_field("FIRST.TXT");
  three[1].file_name = name_field("SECOND.TXT");
  three[2].file_name = name_field("THIRD.TXT");
  three[2].attributes = 0x21;  // read-only
  three[2].file_date = pack_date(1994, 3, 15);
  three[2].file_time = pack_time(14, 30, 10);
  write(three);
  // 14:30:10 on 15 March 1994 is 14:30:10 UTC in one zone and 19:30:10 UTC in the other.
  const struct {
    const char* tz;
    std::time_t expected;
  } zones[] = {{"UTC0", 763741810}, {"EST5EDT,M4.1.0,M10.5.0", 763741810 + 5 * 3600}};
  for (const auto& zone : zones) {
    std::filesystem::remove(dir / "out/FIRST.TXT");
    const RunResult r = meldry({"in/REPORT.0", "out"}, in_zone(zone.tz));
    EXPECT_EQ(r.status, 0) << r.out;
    const struct stat st = stat_of(dir / "out/FIRST.TXT");
    EXPECT_EQ(st.st_mtime, zone.expected) << zone.tz;
    EXPECT_EQ(st.st_mode & 0222, 0u) << zone.tz;
    EXPECT_NE(st.st_mode & 0444, 0u) << zone.tz;
  }
  EXPECT_FALSE(exists("out/SECOND.TXT"));
}

TEST_F(Cli, DaylightSavingIsTheZonesOwnAndImpossibleDatesAreLeftAlone) {
  for (auto& piece : three) {
    piece.file_date = pack_date(1994, 7, 1);
    piece.file_time = pack_time(12, 0, 0);
    piece.attributes = 0x20;  // writable
  }
  write(three);
  // Noon on 1 July 1994 in summer time, four hours behind UTC.
  const RunResult r = meldry({"in/REPORT.0", "out"}, in_zone("EST5EDT,M4.1.0,M10.5.0"));
  EXPECT_EQ(r.status, 0);
  const struct stat summer = stat_of(dir / "out/REPORT.DOC");
  EXPECT_EQ(summer.st_mtime, 773064000 + 4 * 3600);
  EXPECT_NE(summer.st_mode & 0200, 0u);

  for (auto& piece : three) piece.file_date = pack_date(1995, 2, 29);
  write(three);
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(meldry({"in/REPORT.0", "out"}).status, 0);
  EXPECT_GE(stat_of(dir / "out/REPORT.DOC").st_mtime, before);
}

TEST_F(Cli, PieceOfDataLengthZeroAndAGapBeforeTheData) {
  auto pieces = split(original, {0, 50000});
  pieces[1].data_start = 1000;
  write(pieces);
  const RunResult r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(Cli, NothingGoesToStandardError) {
  write(three);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t", "in/REPORT.0"}, {"in/REPORT.0", "out"}, {"-q"}, {"nowhere/X", "out"}})
    EXPECT_EQ(meldry(args).err, "") << args[0];
}

}  // namespace
}  // namespace meldry::testing
