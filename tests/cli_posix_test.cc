// End-to-end cases of POSIX only: the built program on piece sets from the
// writer meeting descriptors, signals, limits, special files, links, modes
// and zones, with its exact standard output, exit status and the file it
// leaves. The cases every host shares are in cli_test.cc.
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

#include "cli_fixture.h"
#include "support/expected_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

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
// Stops a program that waits for a writer or reader that never comes.
RunOptions time_limit(int ms) {
  RunOptions options;
  options.time_limit_ms = ms;
  return options;
}

using PosixCli = CliFixture;

// A leading '/' starts a path here, so "/T" is a name, not the test option.
TEST_F(PosixCli, ASlashStartsANameNotAnOption) {
  const RunResult r = meldry({"/T"});
  EXPECT_EQ(r.out, banner + wrong_argument_count + short_usage + program_aborted);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

TEST_F(PosixCli, FailedReadsAndWritesAreFatal) {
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

TEST_F(PosixCli, APieceThatIsNotARegularFileCannotBeOpened) {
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

TEST_F(PosixCli, TheOutputNameIsUsedOnlyWhenItIsARegularFile) {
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

TEST_F(PosixCli, MissingPieceDirectoryIsAnInvalidDrive) {
  const RunResult r = meldry({"nowhere/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + no_such_drive + long_help);
  EXPECT_EQ(r.status, 1);
}

// The output names a piece under another name: a link in the output
// directory to a piece.
TEST_F(PosixCli, OutputReachingAPieceThroughALinkIsRefused) {
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  write(three);
  std::filesystem::create_symlink(dir / "in/REPORT.2", dir / "out/REPORT.1");
  const auto piece2 = read_file(dir / "in/REPORT.2");
  const RunResult r = meldry({"in/REPORT.0", "out"});
  EXPECT_EQ(r.out, banner + output_is_piece);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "in/REPORT.2"), piece2);
}

TEST_F(PosixCli, NameAttributesAndDateFromTheSet) {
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

// Under umask 0 the file is created writable by all, so only a read-only
// attribute that clears every write bit leaves none.
TEST_F(PosixCli, ReadOnlyClearsTheWriteBitsOfEveryone) {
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
TEST_F(PosixCli, AFailedRestoreLeavesTheFileAsWritten) {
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

TEST_F(PosixCli, DaylightSavingIsTheZonesOwnAndImpossibleDatesAreLeftAlone) {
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

}  // namespace
}  // namespace meldry::testing
