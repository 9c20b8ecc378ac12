// End-to-end cases: the built program on piece sets from the writer, with its
// exact standard output, exit status and the file it leaves.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "broken_sets.h"
#include "support/expected_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"
#include "support/stored_names.h"

namespace meldry::testing {
namespace {

RunOptions in_zone(const std::string& tz) {
  RunOptions options;
  options.env = {{"TZ", tz}};
  return options;
}
RunOptions with_umask(int mask) {
  RunOptions options;
  options.umask = mask;
  return options;
}
RunOptions limit_file_size(long long bytes) {
  RunOptions options;
  options.file_size_limit = bytes;
  return options;
}
RunOptions with_closed(const std::vector<int>& descriptors) {
  RunOptions options;
  options.closed = descriptors;
  return options;
}
RunOptions unread_stdout() {
  RunOptions options;
  options.stdout_unread = true;
  return options;
}
// Stops a program that waits for a writer or reader that never comes.
RunOptions time_limit(int ms) {
  RunOptions options;
  options.time_limit_ms = ms;
  return options;
}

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
      {{}, wrong_argument_count + short_usage + program_aborted, 1},
      {{"in/REPORT.0"}, wrong_argument_count + short_usage + program_aborted, 1},
      {{"a", "b", "c"}, wrong_argument_count + short_usage + program_aborted, 1},
      // A leading '/' starts a path here, so "/T" is a name, not the test option.
      {{"/T"}, wrong_argument_count + short_usage + program_aborted, 1},
      // The names are counted before the drive that holds the pieces is looked at.
      {{"nowhere/REPORT.0"}, wrong_argument_count + short_usage + program_aborted, 1},
      {{"nowhere/REPORT.0", "out", "x"}, wrong_argument_count + short_usage + program_aborted, 1},
      {{"-x"}, invalid_option("x") + long_help, 1},
      {{"-"}, invalid_option("") + long_help, 1},
      {{"-o", "in/REPORT.0", "out"}, invalid_option("o") + long_help, 1},
      {{"-s"}, invalid_option("s") + long_help, 1},
      {{"-xyz", "-t"}, invalid_option("xyz") + long_help, 1},
      {{"-h"}, long_help, 0},
      {{"-H", "in/REPORT.0", "out"}, long_help, 0},
      {{"-?"}, long_help, 0},
      {{"-help", "-t"}, long_help, 0},
      {{"-t"}, first_missing + short_usage + test_failed, 1},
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
      opened("in/REPORT.0") + opened("in/REPORT.1") + opened("in/REPORT.2") + test_passed;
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
                            crc_failed("in/REPORT.1") + opened("in/REPORT.2");
  const RunResult test = meldry({"-t", "in/REPORT.0"});
  EXPECT_EQ(test.out, banner + shown + test_failed);
  EXPECT_EQ(test.status, 1);

  const RunResult restore = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(restore.out, banner + shown);
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);  // all data is still copied
}

TEST_F(Cli, BrokenSetsStopWithTheirMessage) {
  for (const auto& c : broken_sets("in/REPORT.")) {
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
    EXPECT_EQ(left_in(dir / "out"), expected_left(c, original)) << c.what;
    const RunResult t = meldry({"-t", "in/REPORT.0"});
    const bool fatal = c.out.ends_with(program_aborting);
    EXPECT_EQ(t.out, banner + c.out + (fatal ? "" : test_failed)) << c.what;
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
  EXPECT_EQ(r.out, banner + output_failed + short_usage);
  EXPECT_EQ(r.status, 1);
  const RunResult empty = meldry({"in/REPORT.0", ""});
  EXPECT_EQ(empty.out, r.out);
  EXPECT_EQ(empty.status, 1);
  EXPECT_FALSE(exists("REPORT.DOC"));
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST_F(Cli, FailedReadsAndWritesAreFatal) {
  write(three);
  // Reading /proc/self/mem at offset 0 fails: no page is mapped there.
  std::filesystem::remove(dir / "in/REPORT.1");
  std::filesystem::create_symlink("/proc/self/mem", dir / "in/REPORT.1");
  RunResult r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + opened("in/REPORT.1") + fatal_read);
  EXPECT_EQ(r.status, 1);

  std::filesystem::remove(dir / "in/REPORT.1");
  std::filesystem::remove(dir / "out/REPORT.DOC");
  write(three);
  // Under a file-size limit the write past it fails (rather than the
  // program being killed by SIGXFSZ), partway into piece 1's data.
  r = meldry({"in/REPORT.0", "out"}, limit_file_size(50000));
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + opened("in/REPORT.1") + fatal_write);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  const auto partial = read_file(dir / "out/REPORT.DOC");
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, Bytes(original.begin(), original.begin() + 50000));
}

TEST_F(Cli, ClosedStandardDescriptorsNeverBecomeTheOutput) {
  write(three);
  const std::vector<int> closed_sets[] = {{1}, {0, 1, 2}, {0}, {2}, {0, 2}};
  for (const auto& closed : closed_sets) {
    std::filesystem::remove(dir / "out/REPORT.DOC");
    const RunResult r = meldry({"in/REPORT.0", "out"}, with_closed(closed));
    EXPECT_EQ(r.status, 0) << closed.size() << " closed, first " << closed[0];
    EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original)
        << closed.size() << " closed, first " << closed[0];
  }
}

TEST_F(Cli, AMessageThatCannotBeShownNeverStopsTheRun) {
  write(three);
  const RunResult restore = meldry({"in/REPORT.0", "out"}, unread_stdout());
  EXPECT_EQ(restore.signal, 0);
  EXPECT_EQ(restore.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
  EXPECT_EQ(meldry({"-t", "in/REPORT.0"}, unread_stdout()).status, 0);

  three[2].cut_at = 45;
  write(three);
  const RunResult broken = meldry({"in/REPORT.0", "out"}, unread_stdout());
  EXPECT_EQ(broken.signal, 0);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(meldry({"-h"}, unread_stdout()).status, 0);
}

// Makes a file of one of the kinds that are not regular files at `path`, or
// returns false where this system or user cannot.
using MakeSpecial = bool (*)(const std::string& path);

bool make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; }
bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }
bool make_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}
bool make_char_device(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // /dev/null's numbers
}

struct SpecialFile {
  const char* what;
  MakeSpecial make;
};

const SpecialFile special_files[] = {
    {"FIFO", make_fifo},
    {"directory", make_directory},
    {"socket", make_socket},
    {"character device", make_char_device},
};

TEST_F(Cli, APieceThatIsNotARegularFileCannotBeOpened) {
  const std::string not_opened = trying("in/REPORT.1") + open_failed;
  for (const auto& special : special_files) {
    write(three);
    std::filesystem::remove(dir / "in/REPORT.1");
    if (!special.make(dir / "in/REPORT.1")) {
      std::printf("cannot make a %s here; not tried\n", special.what);
      continue;
    }
    const RunResult r = meldry({"in/REPORT.0", "out"}, time_limit(3000));
    EXPECT_FALSE(r.timed_out) << special.what;
    EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + not_opened) << special.what;
    EXPECT_EQ(r.status, 1) << special.what;
    const RunResult t = meldry({"-t", "in/REPORT.0"}, time_limit(3000));
    EXPECT_EQ(t.out, banner + opened("in/REPORT.0") + not_opened + test_failed) << special.what;
    EXPECT_EQ(t.status, 1) << special.what;
    std::filesystem::remove_all(dir / "in/REPORT.1");
  }

  // A link to a device is followed, and the device refused like the others.
  std::filesystem::create_symlink("/dev/zero", dir / "in/REPORT.1");
  const RunResult r = meldry({"-t", "in/REPORT.0"}, time_limit(3000));
  EXPECT_EQ(r.out, banner + opened("in/REPORT.0") + not_opened + test_failed);

  std::filesystem::remove(dir / "in/REPORT.0");
  ASSERT_TRUE(make_fifo(dir / "in/REPORT.0"));
  const RunResult first = meldry({"in/REPORT.0", "out"}, time_limit(3000));
  EXPECT_EQ(first.out, banner + first_missing + short_usage);
  EXPECT_EQ(first.status, 1);
}

TEST_F(Cli, TheOutputNameIsUsedOnlyWhenItIsARegularFile) {
  write(three);
  const std::string refused = banner + output_failed + short_usage;
  const std::string target = dir / "out/REPORT.DOC";
  for (const auto& special : special_files) {
    if (!special.make(target)) {
      std::printf("cannot make a %s here; not tried\n", special.what);
      continue;
    }
    const struct stat before = stat_of(target);
    const RunResult r = meldry({"in/REPORT.0", "out"}, time_limit(3000));
    EXPECT_FALSE(r.timed_out) << special.what;
    EXPECT_EQ(r.out, refused) << special.what;
    EXPECT_EQ(r.status, 1) << special.what;
    const struct stat after = stat_of(target);
    EXPECT_EQ(after.st_mode, before.st_mode) << special.what;
    EXPECT_EQ(after.st_mtime, before.st_mtime) << special.what;
    std::filesystem::remove_all(target);
  }

  // A link at the output name is never followed, whatever it points to.
  ASSERT_TRUE(write_file(dir / "kept", to_bytes("kept")));
  for (const std::string& link_target :
       {dir / "elsewhere", dir / "kept", std::string("/dev/full")}) {
    std::filesystem::create_symlink(link_target, target);
    const RunResult r = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(r.out, refused) << link_target;
    EXPECT_EQ(r.status, 1) << link_target;
    std::filesystem::remove(target);
  }
  EXPECT_FALSE(exists("elsewhere"));
  EXPECT_EQ(read_file(dir / "kept"), to_bytes("kept"));
}

TEST_F(Cli, MissingPieceDirectoryIsAnInvalidDrive) {
  const RunResult r = meldry({"nowhere/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + no_such_drive + long_help);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Cli, OutputNamingAPieceIsRefusedAndThePieceKept) {
  const std::string refused = output_is_piece;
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

// Pieces on a write-protected medium, or kept read-only, are read as they
// lie. Root may open them for writing anyway, so as root the program runs as
// nobody, who is given out/.
TEST_F(Cli, AWriteProtectedSetIsTestedAndRestored) {
  write(three);
  namespace fs = std::filesystem;
  for (const char* piece : {"in/REPORT.0", "in/REPORT.1", "in/REPORT.2", "in"})
    fs::permissions(dir / piece,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  RunOptions ordinary;
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir / "out").c_str(), 65534, 65534), 0);
    ordinary.user = ordinary.group = 65534;
  }
  const RunResult test = meldry({"-t", "in/REPORT.0"}, ordinary);
  const RunResult restore = meldry({"in/REPORT.0", "out"}, ordinary);
  fs::permissions(dir / "in", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(test.out, banner + opened("in/REPORT.0") + opened("in/REPORT.1") +
                          opened("in/REPORT.2") + test_passed);
  EXPECT_EQ(test.status, 0);
  EXPECT_EQ(restore.status, 0) << restore.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(Cli, AnExistingUnrelatedFileIsReplaced) {
  write(three);
  ASSERT_TRUE(write_file(dir / "out/REPORT.DOC", to_bytes(std::string(100000, 'x'))));
  EXPECT_EQ(meldry({"in/REPORT.0", "out"}).status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(Cli, NameAttributesAndDateFromTheSet) {
  for (auto& piece : three) {
    piece.file_name = name_field("FIRST.TXT");
    piece.attributes = 0x21;  // read-only
    piece.file_date = pack_date(1994, 3, 15);
    piece.file_time = pack_time(14, 30, 10);
  }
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
}

// The name is read in code page 437 and saved in UTF-8; the test refuses
// exactly what the restore refuses.
TEST_F(Cli, StoredNamesAreSavedAsDecodedOrRefusedInBothModes) {
  const Bytes small = pattern_bytes(300);
  for (const auto& row : stored_names) {
    SCOPED_TRACE(row.stored);
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / "out");
    auto pieces = split(small, {100});
    for (auto& piece : pieces) piece.file_name = name_field(row.stored);
    write(pieces);
    const std::string shown = opened("in/REPORT.0") + opened("in/REPORT.1");
    const std::string refused = unsafe_name;
    const RunResult test = meldry({"-t", "in/REPORT.0"});
    EXPECT_EQ(test.out, banner + (row.posix ? shown + test_passed : refused + test_failed));
    EXPECT_EQ(test.status, row.posix ? 0 : 1);
    const RunResult restore = meldry({"in/REPORT.0", "out"});
    EXPECT_EQ(restore.out, banner + (row.posix ? shown : refused));
    EXPECT_EQ(restore.status, row.posix ? 0 : 1);
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
      saved.push_back(entry.path().filename().string());
    EXPECT_EQ(saved, row.posix ? std::vector<std::string>{row.posix} : std::vector<std::string>{});
    if (row.posix) {
      EXPECT_EQ(read_file(dir / ("out/" + std::string(row.posix))), small);
    }
  }
}

// Under umask 0 the file is created writable by all, so only a read-only
// attribute that clears every write bit leaves none.
TEST_F(Cli, ReadOnlyClearsTheWriteBitsOfEveryone) {
  const struct {
    std::uint16_t attributes;
    mode_t mode;
  } cases[] = {{0x21, 0444}, {0x01, 0444}, {0x20, 0666}};
  for (const auto& c : cases) {
    for (auto& piece : three) piece.attributes = c.attributes;
    write(three);
    std::filesystem::remove(dir / "out/REPORT.DOC");
    const RunResult r = meldry({"in/REPORT.0", "out"}, with_umask(0));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(stat_of(dir / "out/REPORT.DOC").st_mode & 07777, c.mode) << c.attributes;
  }
}

// The attributes and the date are given only when the last piece is reached.
TEST_F(Cli, AFailedRestoreLeavesTheFileAsWritten) {
  for (auto& piece : three) {
    piece.attributes = 0x21;  // read-only
    piece.file_date = pack_date(1990, 1, 1);
  }
  three[2].end_record = 0;  // so the pass looks for a piece 3 that is not there
  write(three);
  const std::time_t before = std::time(nullptr);
  const RunResult r = meldry({"in/REPORT.0", "out"}, with_umask(0));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(trying("in/REPORT.3") + open_failed)) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
  const struct stat st = stat_of(dir / "out/REPORT.DOC");
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_GE(st.st_mtime, before - 1);  // file times may trail the clock by a tick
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
