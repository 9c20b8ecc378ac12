// End-to-end cases for quarn on POSIX: the built splitter, then the built
// joiner, on real files; the pieces read by the tests' own means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

class QuarnCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    ASSERT_TRUE(write_file(dir / "in/report.dat", original));
  }
  RunResult run(const char* program, const std::vector<std::string>& args,
                const std::string& tz = "UTC") {
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"TZ", tz}};
    return run_binary(program, args, options);
  }
  std::vector<std::string> pieces_in(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / relative))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The 16-bit field at `offset` of a piece's header, read here.
  std::uint16_t field(const std::string& relative, std::size_t offset) {
    const auto bytes = read_file(dir / relative);
    return static_cast<std::uint16_t>(std::to_integer<int>((*bytes)[offset]) |
                                      std::to_integer<int>((*bytes)[offset + 1]) << 8);
  }

  TempDir dir;
  const Bytes original = pattern_bytes(70000);
};

// 2021-07-01 12:00:00 UTC, summer time in Berlin (14:00 there).
constexpr std::time_t summer_noon = 1625140800;

TEST_F(QuarnCli, RoundTripWithNameAttributesAndDateInTwoZones) {
  const struct {
    std::string tz;
    bool read_only;
    int local_hour;
  } cases[] = {{"UTC", false, 12}, {"Europe/Berlin", true, 14}};
  for (const auto& c : cases) {
    const std::string input = dir / "in/report.dat";
    chmod(input.c_str(), c.read_only ? 0444 : 0644);
    const struct timespec times[2] = {{summer_noon, 0}, {summer_noon, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    fs::remove_all(dir / "out");
    fs::remove_all(dir / "back");
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "back");

    const RunResult split = run(QUARN_BINARY, {"-s", "30000", "in/report.dat", "out"}, c.tz);
    EXPECT_EQ(split.status, 0) << split.out;
    EXPECT_NE(split.out.find("The 3 pieces of REPORT.DAT are written.\n"), std::string::npos);
    EXPECT_EQ(pieces_in("out"), (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2"}));
    for (const auto& piece : pieces_in("out"))
      EXPECT_LE(fs::file_size(dir / ("out/" + piece)), 30000u);
    EXPECT_EQ(field("out/REPORT.0", 16), c.read_only ? 0x21 : 0x20) << c.tz;
    EXPECT_EQ(field("out/REPORT.0", 18), pack_time(c.local_hour, 0, 0)) << c.tz;
    EXPECT_EQ(field("out/REPORT.2", 20), pack_date(2021, 7, 1)) << c.tz;

    EXPECT_EQ(run(MELDRY_BINARY, {"-t", "out/REPORT.0"}, c.tz).status, 0);
    const RunResult join = run(MELDRY_BINARY, {"out/REPORT.0", "back"}, c.tz);
    EXPECT_EQ(join.status, 0) << join.out;
    EXPECT_EQ(read_file(dir / "back/REPORT.DAT"), original);
    struct stat st {};
    ASSERT_EQ(stat((dir / "back/REPORT.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, summer_noon) << c.tz;
    EXPECT_EQ((st.st_mode & 0222) == 0, c.read_only) << c.tz;
    EXPECT_EQ(read_file(input), original);
  }
}

// A name that holds a directory stops the third piece: the two placed before
// it are taken back.
TEST_F(QuarnCli, AFailedSplitLeavesNoPieceBehind) {
  fs::create_directory(dir / "out/REPORT.2");
  const RunResult r = run(QUARN_BINARY, {"-s30000", "in/report.dat", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Writing out/REPORT.2 ...\nUnable to create out/REPORT.2."),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("No piece of the set is left behind."), std::string::npos);
  EXPECT_EQ(pieces_in("out"), std::vector<std::string>{"REPORT.2"});
}

// Each piece of another cut passes its own checksum; the set still refuses it:
// an older cut of the same file, and a piece of another file renamed.
TEST_F(QuarnCli, APieceOfAnotherCutNeverPassesAsOneSet) {
  for (const char* set : {"v1", "v2", "other"}) fs::create_directory(dir / set);
  ASSERT_EQ(run(QUARN_BINARY, {"-s30000", "in/report.dat", "v1"}).status, 0);
  ASSERT_TRUE(write_file(dir / "in/report.dat", pattern_bytes(70000, 9)));
  fs::last_write_time(dir / "in/report.dat",
                      fs::last_write_time(dir / "in/report.dat") + std::chrono::minutes(1));
  ASSERT_EQ(run(QUARN_BINARY, {"-s30000", "in/report.dat", "v2"}).status, 0);
  ASSERT_TRUE(write_file(dir / "in/holiday.jpg", pattern_bytes(100000, 5)));
  ASSERT_EQ(run(QUARN_BINARY, {"-s30000", "in/holiday.jpg", "other"}).status, 0);
  const struct {
    const char* foreign;
    const char* as;
  } cases[] = {{"v1/REPORT.1", "v2/REPORT.1"}, {"other/HOLIDAY.2", "v2/REPORT.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    fs::remove_all(dir / "mixed");
    fs::copy(dir / "v2", dir / "mixed");
    fs::copy_file(dir / c.foreign, dir / "mixed" / fs::path(c.as).filename(),
                  fs::copy_options::overwrite_existing);
    const std::string refused =
        "Quarn file mixed/" + fs::path(c.as).filename().string() + " belongs to another set.\n";
    const RunResult test = run(MELDRY_BINARY, {"-t", "mixed/REPORT.0"});
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.out.find(refused), std::string::npos) << test.out;
    const RunResult restore = run(MELDRY_BINARY, {"mixed/REPORT.0", "out"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.out.find(refused), std::string::npos) << restore.out;
    fs::remove(dir / "out/REPORT.DAT");
  }
}

TEST_F(QuarnCli, APieceThatIsTheInputIsRefused) {
  fs::create_hard_link(dir / "in/report.dat", dir / "out/REPORT.1");
  const RunResult r = run(QUARN_BINARY, {"-s30000", "in/report.dat", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Piece out/REPORT.1 would replace the input file.  Aborted.\n"),
            std::string::npos);
  EXPECT_EQ(pieces_in("out"), std::vector<std::string>{"REPORT.1"});
  EXPECT_EQ(read_file(dir / "in/report.dat"), original);
}

TEST_F(QuarnCli, HelpAndARefusedNameSuggestingN) {
  const RunResult help = run(QUARN_BINARY, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage is:  quarn [-f FORMAT | -s SIZE] [-n NAME] [--] file"),
            std::string::npos);
  fs::rename(dir / "in/report.dat", dir / "in/annual report.dat");
  const RunResult refused = run(QUARN_BINARY, {"in/annual report.dat", "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("The name annual report.dat cannot be an MS-DOS name: it contains a "
                             "space.\nGive the name to store with -n, for example -n "
                             "ANNUALRE.DAT.\n"),
            std::string::npos)
      << refused.out;
  const RunResult named = run(QUARN_BINARY, {"-n", "annual.dat", "in/annual report.dat", "out"});
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(pieces_in("out"), std::vector<std::string>{"ANNUAL.0"});
}

// A terminal shows how much of a piece is written; a pipe or a file gets the
// very lines it always did, and the terminal's, the figures taken out, are
// the same bytes.
TEST_F(QuarnCli, AFigureOnATerminalOnlyAndTheSameTranscriptElsewhere) {
  ASSERT_TRUE(write_file(dir / "in/report.dat", pattern_bytes(300000)));
  const RunResult piped = run(QUARN_BINARY, {"-s", "200000", "in/report.dat", "out"});
  EXPECT_EQ(piped.status, 0);
  const std::string transcript =
      "QUARN  1.0  (c) 2026 The meldry developers (MIT)  -- cuts a file into QUARN\n"
      "                     files that meldry joins\n\n"
      "Cutting in/report.dat (300000 bytes) into 2 pieces stored as REPORT.DAT.\n"
      "Writing out/REPORT.0 ...Done\n"
      "Writing out/REPORT.1 ...Done\n"
      "The 2 pieces of REPORT.DAT are written.\n";
  EXPECT_EQ(piped.out, transcript);

  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  RunOptions options;
  options.cwd = dir.path();
  options.terminal = true;
  const RunResult shown =
      run_binary(QUARN_BINARY, {"-s", "200000", "in/report.dat", "out"}, options);
  EXPECT_EQ(shown.status, 0);
  // Pieces within one block of 512 KiB show their figure once, when read.
  EXPECT_NE(shown.out.find("Writing out/REPORT.0 ...100%\b\b\b\b"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("100%\b\b\b\b    \b\b\b\bDone\n"), std::string::npos);
  std::string without = shown.out;
  for (std::size_t at; (at = without.find("\b\b\b\b    \b\b\b\b")) != std::string::npos;)
    without.erase(at, 12);
  for (std::size_t at; (at = without.find('%')) != std::string::npos;) {
    const std::size_t from = at - 3;
    const bool stepped_back = without.compare(from - 4, 4, "\b\b\b\b") == 0;
    without.erase(stepped_back ? from - 4 : from, stepped_back ? 8 : 4);
  }
  EXPECT_EQ(without, transcript);
}

// Why the input cannot be opened, from what the system says.
TEST_F(QuarnCli, AnInputThatCannotBeOpenedSaysWhy) {
  ASSERT_TRUE(write_file(dir / "in/secret.dat", original));
  ASSERT_EQ(chmod((dir / "in/secret.dat").c_str(), 0), 0);
  ASSERT_EQ(mkfifo((dir / "in/fifo").c_str(), 0644), 0);
  RunOptions options;
  options.cwd = dir.path();
  if (geteuid() == 0) options.user = options.group = 65534;  // root reads anything
  const struct {
    std::string input, why;
  } cases[] = {{"in/nothing.dat", "there is no such file"},
               {"in/report.dat/x", "a part of its path is no directory"},
               {"in/secret.dat", "you may not read it"},
               {"in", "it is a directory"},
               {"in/fifo", "it is a device, a FIFO or a socket"}};
  for (const auto& c : cases) {
    const RunResult r = run_binary(QUARN_BINARY, {c.input, "out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unable to open input file " + c.input + ": " + c.why + ".  Aborted.\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(QuarnCli, VersionAndTheEndOfTheOptions) {
  const RunResult version = run(QUARN_BINARY, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quarn 1.0", 0), 0u) << version.out;
  fs::rename(dir / "in/report.dat", dir / "-r.dat");
  const RunResult ended = run(QUARN_BINARY, {"-n", "r.dat", "--", "-r.dat", "out"});
  EXPECT_EQ(ended.status, 0) << ended.out;
  EXPECT_EQ(pieces_in("out"), std::vector<std::string>{"R.0"});
}

}  // namespace
}  // namespace meldry::testing
