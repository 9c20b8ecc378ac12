// End-to-end cases of quarn every host shares: the built splitter, then the
// built joiner, on real files, typed as a user of this build's host types a
// command line; the pieces read by the tests' own means. The cases of one
// host only lie beside it (quarn_cli_posix_test.cc, cli_windows_test.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "spelling.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

// A working directory whose "in" holds the file to cut, "in/report.dat".
class QuarnCli : public CliFixture, public SpeltCase {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ASSERT_TRUE(write_file(dir / "in/report.dat", original));
  }
  // The file to cut, as typed.
  std::string input() const { return typed("in/report.dat"); }
};

INSTANTIATE_TEST_SUITE_P(Host, QuarnCli, ::testing::ValuesIn(spellings_of_this_host()));

// 2021-07-01 12:00:00 UTC: an even second in every zone, as the pieces
// store it.
constexpr std::time_t summer_noon = 1625140800;

// The pieces carry the input's name, its read-only mark and its date;
// meldry gives all three back.
TEST_P(QuarnCli, CutAndJoinKeepTheNameTheReadOnlyMarkAndTheDate) {
  const auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{summer_noon}});
  const struct {
    bool read_only;
    int attributes;  // as the pieces store them
  } cases[] = {{false, 0x20}, {true, 0x21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_only ? "read-only" : "writable");
    for (const char* made : {"out", "back"}) {
      fs::remove_all(dir / made);
      fs::create_directories(dir / made);
    }
    fs::last_write_time(dir / "in/report.dat", when);
    if (c.read_only) fs::permissions(dir / "in/report.dat", write_bits, fs::perm_options::remove);

    const RunResult split = quarn({option("s"), "30000", input(), "out"});
    EXPECT_EQ(split.status, 0) << split.out;
    EXPECT_NE(split.out.find(shown("The 3 pieces of REPORT.DAT are written.\n")), std::string::npos)
        << split.out;
    EXPECT_EQ(names_in("out"), (std::vector<std::string>{"REPORT.0", "REPORT.1", "REPORT.2"}));
    for (const auto& piece : names_in("out"))
      EXPECT_LE(fs::file_size(dir / ("out/" + piece)), 30000u) << piece;
    EXPECT_EQ(header_field("out/REPORT.0", 16), c.attributes);

    EXPECT_EQ(meldry({option("t"), typed("out/REPORT.0")}).status, 0);
    const RunResult join = meldry({typed("out/REPORT.0"), "back"});
    EXPECT_EQ(join.status, 0) << join.out;
    EXPECT_EQ(read_file(dir / "back/REPORT.DAT"), original);
    EXPECT_TRUE(fs::last_write_time(dir / "back/REPORT.DAT") == when);
    const fs::perms restored = fs::status(dir / "back/REPORT.DAT").permissions();
    EXPECT_EQ((restored & write_bits) == fs::perms::none, c.read_only);
    EXPECT_EQ(read_file(dir / "in/report.dat"), original);
    // Taken off, so that the next row and the directory's removal may write.
    for (const char* marked : {"in/report.dat", "back/REPORT.DAT"})
      fs::permissions(dir / marked, fs::perms::owner_write, fs::perm_options::add);
  }
}

// A name that holds a directory stops the third piece: the two placed before
// it are taken back.
TEST_P(QuarnCli, AFailedCutLeavesNoPieceBehind) {
  fs::create_directory(dir / "out/REPORT.2");
  const RunResult r = quarn({option("s30000"), input(), "out"});
  EXPECT_EQ(r.status, 1);
  const std::string third = typed("out/REPORT.2");
  EXPECT_NE(r.out.find(shown("Writing " + third + " ...\nUnable to create " + third + ".")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(shown("No piece of the set is left behind.")), std::string::npos) << r.out;
  EXPECT_EQ(names_in("out"), std::vector<std::string>{"REPORT.2"});
}

// The directory that is not there is refused before anything is written;
// where paths take a drive, its drive exists, so the drive alone would pass.
TEST_P(QuarnCli, AMissingOutputDirectoryIsRefusedFirst) {
  const std::string missing = typed(dir / "nodir");
  const RunResult r = quarn({input(), missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(shown("Output directory " + typed(dir / "nodir/") +
                             " does not exist.  Aborted.\n")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("nodir"));
}

// Why the input cannot be opened, from what the system says.
TEST_P(QuarnCli, AnInputThatCannotBeOpenedSaysWhy) {
  const struct {
    std::string input, why;
  } cases[] = {{typed("in/nothing.dat"), "there is no such file"}, {"in", "it is a directory"}};
  for (const auto& c : cases) {
    const RunResult r = quarn({c.input, "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.out.find(shown("Unable to open input file " + c.input + ": " + c.why + ".  Aborted.\n")),
        std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Each piece of another cut passes its own checksum; the set still refuses it:
// an older cut of the same file, and a piece of another file renamed.
TEST_P(QuarnCli, APieceOfAnotherCutNeverPassesAsOneSet) {
  for (const char* set : {"v1", "v2", "other"}) fs::create_directory(dir / set);
  ASSERT_EQ(quarn({option("s30000"), input(), "v1"}).status, 0);
  ASSERT_TRUE(write_file(dir / "in/report.dat", pattern_bytes(70000, 9)));
  fs::last_write_time(dir / "in/report.dat",
                      fs::last_write_time(dir / "in/report.dat") + std::chrono::minutes(1));
  ASSERT_EQ(quarn({option("s30000"), input(), "v2"}).status, 0);
  ASSERT_TRUE(write_file(dir / "in/holiday.jpg", pattern_bytes(100000, 5)));
  ASSERT_EQ(quarn({option("s30000"), typed("in/holiday.jpg"), "other"}).status, 0);
  const struct {
    const char* foreign;
    std::string as;  // the piece of v2 it takes the place of
  } cases[] = {{"v1/REPORT.1", "REPORT.1"}, {"other/HOLIDAY.2", "REPORT.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    fs::remove_all(dir / "mixed");
    fs::copy(dir / "v2", dir / "mixed");
    fs::remove(dir / ("mixed/" + c.as));  // mingw's copy_file refuses to overwrite
    fs::copy_file(dir / c.foreign, dir / ("mixed/" + c.as));
    const std::string refused =
        shown("Quarn file " + typed("mixed/" + c.as) + " belongs to another set.\n");
    const RunResult test = meldry({option("t"), typed("mixed/REPORT.0")});
    EXPECT_EQ(test.status, 1);
    EXPECT_NE(test.out.find(refused), std::string::npos) << test.out;
    const RunResult restore = meldry({typed("mixed/REPORT.0"), "out"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.out.find(refused), std::string::npos) << restore.out;
    fs::remove(dir / "out/REPORT.DAT");
  }
}

TEST_P(QuarnCli, APieceThatIsTheInputIsRefused) {
  fs::create_hard_link(dir / "in/report.dat", dir / "out/REPORT.1");
  const RunResult r = quarn({option("s30000"), input(), "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(shown("Piece " + typed("out/REPORT.1") +
                             " would replace the input file.  Aborted.\n")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(names_in("out"), std::vector<std::string>{"REPORT.1"});
  EXPECT_EQ(read_file(dir / "in/report.dat"), original);
}

TEST_P(QuarnCli, HelpAndARefusedNameSuggestingN) {
  const RunResult help = quarn({option("h")});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage is:  quarn [-f FORMAT | -s SIZE] [-n NAME] [-r COUNT] [--] file"),
            std::string::npos)
      << help.out;
  fs::rename(dir / "in/report.dat", dir / "in/annual report.dat");
  const RunResult refused = quarn({typed("in/annual report.dat"), "out"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find(shown("The name annual report.dat cannot be an MS-DOS name: it "
                                   "contains a space.\nGive the name to store with -n, for "
                                   "example -n ANNUALRE.DAT.\n")),
            std::string::npos)
      << refused.out;
  const RunResult named = quarn({option("n"), "annual.dat", typed("in/annual report.dat"), "out"});
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(names_in("out"), std::vector<std::string>{"ANNUAL.0"});
}

// "--" ends the options on every host, as '-' starts one on every host.
TEST_P(QuarnCli, VersionAndTheEndOfTheOptions) {
  const RunResult version = quarn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quarn 1.0", 0), 0u) << version.out;
  fs::rename(dir / "in/report.dat", dir / "-r.dat");
  const RunResult ended = quarn({option("n"), "r.dat", "--", "-r.dat", "out"});
  EXPECT_EQ(ended.status, 0) << ended.out;
  EXPECT_EQ(names_in("out"), std::vector<std::string>{"R.0"});
}

}  // namespace
}  // namespace meldry::testing
