// End-to-end cases of quarn on POSIX only: the built splitter, then the
// built joiner, on real files in chosen zones, on a terminal, and on inputs
// only POSIX can refuse; the pieces read by the tests' own means. The cases
// every host shares are in quarn_cli_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

// A working directory whose "in" holds the file to cut, "in/report.dat".
class PosixQuarnCli : public CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    ASSERT_TRUE(write_file(dir / "in/report.dat", original));
  }
};

RunOptions in_zone(const std::string& tz) {
  RunOptions options;
  options.env = {{"TZ", tz}};
  return options;
}

// 2021-07-01 12:00:00 UTC, summer time in Berlin (14:00 there).
constexpr std::time_t summer_noon = 1625140800;

// The pieces store the input's date as the clock reads in the zone quarn runs
// in; meldry, in that zone, gives the very instant back.
TEST_F(PosixQuarnCli, TheDateIsStoredInTheLocalZone) {
  const struct {
    std::string tz;
    int local_hour;
  } cases[] = {{"UTC", 12}, {"Europe/Berlin", 14}};
  const std::string input = dir / "in/report.dat";
  const struct timespec times[2] = {{summer_noon, 0}, {summer_noon, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    for (const char* made : {"out", "back"}) {
      fs::remove_all(dir / made);
      fs::create_directories(dir / made);
    }
    const RunResult split = quarn({"-s", "30000", "in/report.dat", "out"}, in_zone(c.tz));
    EXPECT_EQ(split.status, 0) << split.out;
    EXPECT_EQ(header_field("out/REPORT.0", 18), pack_time(c.local_hour, 0, 0));
    EXPECT_EQ(header_field("out/REPORT.2", 20), pack_date(2021, 7, 1));

    EXPECT_EQ(meldry({"-t", "out/REPORT.0"}, in_zone(c.tz)).status, 0);
    const RunResult join = meldry({"out/REPORT.0", "back"}, in_zone(c.tz));
    EXPECT_EQ(join.status, 0) << join.out;
    EXPECT_EQ(read_file(dir / "back/REPORT.DAT"), original);
    struct stat st {};
    ASSERT_EQ(stat((dir / "back/REPORT.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, summer_noon);
  }
}

// A terminal shows how much of a piece is written; a pipe or a file gets the
// very lines it always did, and the terminal's, the figures taken out, are
// the same bytes.
TEST_F(PosixQuarnCli, AFigureOnATerminalOnlyAndTheSameTranscriptElsewhere) {
  ASSERT_TRUE(write_file(dir / "in/report.dat", pattern_bytes(300000)));
  const RunResult piped = quarn({"-s", "200000", "in/report.dat", "out"});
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
  options.terminal = true;
  const RunResult shown = quarn({"-s", "200000", "in/report.dat", "out"}, options);
  EXPECT_EQ(shown.status, 0);
  // Pieces within one block of 512 KiB show their figure once, when read.
  EXPECT_NE(shown.out.find("Writing out/REPORT.0 ...100%\b\b\b\b"), std::string::npos) << shown.out;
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

// Why the input cannot be opened, from what the system says, where only
// POSIX can refuse it; the answers every host gives are in quarn_cli_test.cc.
TEST_F(PosixQuarnCli, AnUnreadableOrSpecialInputSaysWhy) {
  ASSERT_TRUE(write_file(dir / "in/secret.dat", original));
  ASSERT_EQ(chmod((dir / "in/secret.dat").c_str(), 0), 0);
  ASSERT_EQ(mkfifo((dir / "in/fifo").c_str(), 0644), 0);
  RunOptions options;
  if (geteuid() == 0) options.user = options.group = 65534;  // root reads anything
  const struct {
    std::string input, why;
  } cases[] = {{"in/report.dat/x", "a part of its path is no directory"},
               {"in/secret.dat", "you may not read it"},
               {"in/fifo", "it is a device, a FIFO or a socket"}};
  for (const auto& c : cases) {
    const RunResult r = quarn({c.input, "out"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Unable to open input file " + c.input + ": " + c.why + ".  Aborted.\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace meldry::testing
