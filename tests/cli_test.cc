// End-to-end cases every host shares: the built program on piece sets from
// the writer, typed as a user of this build's host types a command line,
// with its exact standard output, exit status and the file it leaves. The
// cases of one host only lie beside it (cli_posix_test.cc, cli_windows_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "broken_sets.h"
#include "cli_fixture.h"
#include "platform/platform.h"
#include "spelling.h"
#include "support/expected_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"
#include "support/stored_names.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

class Cli : public CliFixture, public SpeltCase {
 protected:
  // The piece of the set in "in" with this ending, as typed.
  std::string piece(const std::string& ending) const { return typed("in/REPORT." + ending); }
  // What the whole restore of the three-piece set prints.
  std::string three_opened() const {
    return opened(piece("0")) + opened(piece("1")) + opened(piece("2"));
  }
};

INSTANTIATE_TEST_SUITE_P(Host, Cli, ::testing::ValuesIn(spellings_of_this_host()));

struct UsageCase {
  std::vector<std::string> args;
  std::string out;  // after the banner
  int status;
};

TEST_P(Cli, CommandLinesThatNeverReachASet) {
  const std::string miscounted = wrong_argument_count + short_usage + program_aborted;
  const UsageCase cases[] = {
      {{}, miscounted, 1},
      {{piece("0")}, miscounted, 1},
      {{"a", "b", "c"}, miscounted, 1},
      // The names are counted before the drive that holds the pieces is looked at.
      {{typed("nowhere/REPORT.0")}, miscounted, 1},
      {{typed("nowhere/REPORT.0"), "out", "x"}, miscounted, 1},
      {{option("x")}, invalid_option("x") + long_help, 1},
      {{option("")}, invalid_option("") + long_help, 1},
      {{option("o"), piece("0"), "out"}, invalid_option("o") + long_help, 1},
      {{option("x"), piece("0"), "out"}, invalid_option("x") + long_help, 1},
      {{option("s")}, invalid_option("s") + long_help, 1},
      {{option("xyz"), option("t")}, invalid_option("xyz") + long_help, 1},
      {{option("h")}, long_help, 0},
      {{option("H"), piece("0"), "out"}, long_help, 0},
      {{option("?")}, long_help, 0},
      {{option("help"), option("t")}, long_help, 0},
      {{option("t")}, first_missing + short_usage + test_failed, 1},
  };
  for (const auto& c : cases) {
    const RunResult r = meldry(c.args);
    std::string typed_line;
    for (const auto& a : c.args) typed_line += a + ' ';
    EXPECT_EQ(r.out, shown(banner + c.out)) << typed_line;
    EXPECT_EQ(r.err, "") << typed_line;
    EXPECT_EQ(r.status, c.status) << typed_line;
  }
}

TEST_P(Cli, RestoresTheOriginalWithEveryStepShown) {
  write(three);
  const RunResult r = meldry({piece("0"), "out"});
  EXPECT_EQ(r.out, shown(banner + three_opened()));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

// Any piece of the set names it; the output directory may end in a
// separator or not, and where paths take a drive, start with one.
TEST_P(Cli, AnyPieceNameAndEitherDirectorySpellingWork) {
  write(three);
  std::vector<std::string> pieces{piece("2"), typed("in/REPORT"), piece("XYZ")};
  std::vector<std::string> outs{"out", typed("out/")};
  if (spelling.drive_letters) {
    const std::string drive = dir.path().substr(0, 2);  // the working directory's
    pieces.push_back(drive + piece("0"));
    outs.push_back(drive + "out");
  }
  for (const auto& piece : pieces) {
    for (const auto& out : outs) {
      fs::remove(dir / "out/REPORT.DOC");
      const RunResult r = meldry({piece, out});
      EXPECT_EQ(r.status, 0) << piece << ' ' << out << '\n' << r.out;
      EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original) << piece << ' ' << out;
    }
  }
}

TEST_P(Cli, AbsolutePathsAreNamesNotOptions) {
  write(three);
  const RunResult r = meldry({typed(dir / "in/REPORT.0"), typed(dir / "out")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_P(Cli, TestRunsWherePlacedAndWritesNothing) {
  write(three);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{option("t"), piece("0")},
                                             {piece("0"), "out", option("t")},
                                             {option("T"), option("h"), piece("0")}}) {
    const RunResult r = meldry(args);
    EXPECT_EQ(r.out, shown(banner + three_opened() + test_passed)) << args[0];
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_FALSE(exists("out/REPORT.DOC"));
}

TEST_P(Cli, AFailedChecksumIsReportedAndFailsTheRun) {
  three[1].crc = 0x1234;
  write(three);
  const std::string said =
      opened(piece("0")) + opened(piece("1")) + crc_failed(piece("1")) + opened(piece("2"));
  const RunResult test = meldry({option("t"), piece("0")});
  EXPECT_EQ(test.out, shown(banner + said + test_failed));
  EXPECT_EQ(test.status, 1);

  const RunResult restore = meldry({piece("0"), "out"});
  EXPECT_EQ(restore.out, shown(banner + said));
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);  // all data is still copied
}

TEST_P(Cli, BrokenSetsStopWithTheirMessageInBothModes) {
  for (const auto& c : broken_sets(piece(""))) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "in");
    fs::create_directories(dir / "in");
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto pieces = three;
    c.spoil(pieces);
    write(pieces);
    const RunResult r = meldry({piece("0"), "out"});
    EXPECT_EQ(r.out, shown(banner + c.out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(left_in(dir / "out"), expected_left(c, original));
    const RunResult t = meldry({option("t"), piece("0")});
    const bool fatal = c.out.ends_with(program_aborting);
    EXPECT_EQ(t.out, shown(banner + c.out + (fatal ? "" : test_failed)));
    EXPECT_EQ(t.status, 1);
  }
  EXPECT_FALSE(exists("EVIL"));
}

TEST_P(Cli, AShortPieceNeverLeaksStaleBytesIntoTheOutput) {
  three[1].cut_at = 40 + 100;
  write(three);
  meldry({piece("0"), "out"});
  // Piece 0 is whole; of piece 1 nothing is written, since its block is short.
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), three[0].data);
}

// A restore over a file that holds the name replaces it whole, a longer one
// too; one that fails leaves it as it was, and nothing beside it.
TEST_P(Cli, AnExistingFileIsReplacedWholeOrLeftAsItWas) {
  const Bytes longer = pattern_bytes(100000, 5);
  const struct {
    const char* what;
    bool cut;  // a piece cut short fails the restore
    int status;
    std::string out;  // after the banner
  } cases[] = {
      {"over a longer file", false, 0, three_opened()},
      {"failing over a file", true, 1, opened(piece("0")) + opened(piece("1")) + fatal_length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pieces = three;
    if (c.cut) pieces[1].cut_at = 40 + 100;
    write(pieces);
    ASSERT_TRUE(write_file(dir / "out/REPORT.DOC", longer));
    const RunResult r = meldry({piece("0"), "out"});
    EXPECT_EQ(r.out, shown(banner + c.out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), c.status == 0 ? original : longer);
    EXPECT_EQ(names_in("out"), std::vector<std::string>{"REPORT.DOC"});
  }
}

TEST_P(Cli, OutputThatCannotBeCreated) {
  write(three);
  const RunResult r = meldry({piece("0"), typed("missing/dir")});
  EXPECT_EQ(r.out, shown(banner + output_failed + short_usage));
  EXPECT_EQ(r.status, 1);
  const RunResult empty = meldry({piece("0"), ""});
  EXPECT_EQ(empty.out, r.out);
  EXPECT_EQ(empty.status, 1);
  EXPECT_FALSE(exists("REPORT.DOC"));
}

TEST_P(Cli, ClosedStandardDescriptorsNeverBecomeTheOutput) {
  write(three);
  const std::vector<int> closed_sets[] = {{1}, {0, 1, 2}, {0}, {2}, {0, 2}};
  for (const auto& closed : closed_sets) {
    SCOPED_TRACE(::testing::Message() << closed.size() << " closed, first " << closed[0]);
    fs::remove(dir / "out/REPORT.DOC");
    RunOptions options;
    options.closed = closed;
    const RunResult r = meldry({piece("0"), "out"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
  }
}

TEST_P(Cli, AMessageThatCannotBeShownNeverStopsTheRun) {
  write(three);
  RunOptions unread;
  unread.stdout_unread = true;
  const RunResult restore = meldry({piece("0"), "out"}, unread);
  EXPECT_EQ(restore.signal, 0);
  EXPECT_EQ(restore.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
  EXPECT_EQ(meldry({option("t"), piece("0")}, unread).status, 0);
  for (const char* help : {"h", "?"}) EXPECT_EQ(meldry({option(help)}, unread).status, 0) << help;

  three[2].cut_at = 45;
  write(three);
  const RunResult broken = meldry({piece("0"), "out"}, unread);
  EXPECT_EQ(broken.signal, 0);
  EXPECT_EQ(broken.status, 1);
}

// However the output directory is spelt, a name it shares with a piece is
// refused and the piece kept.
TEST_P(Cli, OutputNamingAPieceIsRefusedAndThePieceKept) {
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  write(three);
  const auto piece1 = read_file(dir / "in/REPORT.1");
  for (const std::string& out : {std::string("in"), typed(dir / "in/"), typed("./in")}) {
    const RunResult r = meldry({piece("0"), out});
    EXPECT_EQ(r.out, shown(banner + output_is_piece)) << out;
    EXPECT_EQ(r.status, 1) << out;
  }
  EXPECT_EQ(read_file(dir / "in/REPORT.1"), piece1);
}

// Pieces on a write-protected medium, or kept read-only, are read as they
// lie, by a user who could not open them for writing.
TEST_P(Cli, AWriteProtectedSetIsTestedAndRestored) {
  write(three);
  const auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const char* const protected_paths[] = {"in/REPORT.0", "in/REPORT.1", "in/REPORT.2", "in"};
  std::error_code not_on_this_host;  // a directory keeps no read-only mark on every host
  for (const char* path : protected_paths)
    fs::permissions(dir / path, write_bits, fs::perm_options::remove, not_on_this_host);
  const fs::perms marked = fs::status(dir / "in/REPORT.0").permissions();
  const RunOptions ordinary = as_ordinary_user(dir / "out");
  const RunResult test = meldry({option("t"), piece("0")}, ordinary);
  const RunResult restore = meldry({piece("0"), "out"}, ordinary);
  for (const char* path : protected_paths)
    fs::permissions(dir / path, fs::perms::owner_write, fs::perm_options::add, not_on_this_host);
  EXPECT_EQ(marked & fs::perms::owner_write, fs::perms::none) << "the pieces were not protected";
  EXPECT_EQ(test.out, shown(banner + three_opened() + test_passed));
  EXPECT_EQ(test.status, 0);
  EXPECT_EQ(restore.status, 0) << restore.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

// The name is read in the host's code page, saved in UTF-8 (as the host
// spells names), or refused in both modes where the host cannot store it.
TEST_P(Cli, StoredNamesAreSavedAsDecodedOrRefusedInBothModes) {
  const auto host = make_host();  // the code page lies in it
  const auto code_page = host->conventions().code_page;
  if (!std::equal(code_page.begin(), code_page.end(), std::begin(code_page_437),
                  std::end(code_page_437)))
    GTEST_SKIP() << "the rows are for code page 437";
  const Bytes small = pattern_bytes(300);
  for (const auto& row : stored_names) {
    SCOPED_TRACE(row.stored);
    const char* saved = row.*spelling.saved;
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    auto pieces = split(small, {100});
    for (auto& piece : pieces) piece.file_name = name_field(row.stored);
    write(pieces);
    const std::string said = opened(piece("0")) + opened(piece("1"));
    const RunResult test = meldry({option("t"), piece("0")});
    EXPECT_EQ(test.out, shown(banner + (saved ? said + test_passed : unsafe_name + test_failed)));
    EXPECT_EQ(test.status, saved ? 0 : 1);
    const RunResult restore = meldry({piece("0"), "out"});
    EXPECT_EQ(restore.out, shown(banner + (saved ? said : unsafe_name)));
    EXPECT_EQ(restore.status, saved ? 0 : 1);
    EXPECT_EQ(names_in("out"),
              saved ? std::vector<std::string>{saved} : std::vector<std::string>{});
    if (saved) {
      EXPECT_EQ(read_file(fs::u8path(dir / "out") / fs::u8path(saved)), small);
    }
  }
}

TEST_P(Cli, PieceOfDataLengthZeroAndAGapBeforeTheData) {
  auto pieces = split(original, {0, 50000});
  pieces[1].data_start = 1000;
  write(pieces);
  const RunResult r = meldry({piece("0"), "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

// A directory named in UTF-8 beyond ASCII, typed as an absolute path.
TEST_P(Cli, ANonAsciiOutputDirectory) {
  write(three);
  const std::u8string name = u8"Ausgabe \u00e4\u00f6\u00fc \u65e5\u672c";
  const fs::path out = fs::u8path(dir.path()) / name;
  fs::create_directory(out);
  const RunResult r = meldry({piece("0"), typed(dir / std::string(name.begin(), name.end()))});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(out / "REPORT.DOC"), original);
}

TEST_P(Cli, NothingGoesToStandardError) {
  write(three);
  for (const auto& args : std::vector<std::vector<std::string>>{{option("t"), piece("0")},
                                                                {piece("0"), "out"},
                                                                {option("q")},
                                                                {typed("nowhere/X"), "out"}})
    EXPECT_EQ(meldry(args).err, "") << args[0];
}

}  // namespace
}  // namespace meldry::testing
