// The entry on the in-memory host, with POSIX and with DOS conventions: which
// option acts, the drive check before a restore, and where the file goes.
#include "cli/entry.h"

#include <gtest/gtest.h>

#include "support/expected_texts.h"
#include "support/fake_host.h"

namespace meldry {
namespace {

using testing::FakeHost;
using namespace testing::expected;

// Runs the whole program against an in-memory host and compares its printed text, status, files,
// drive queries and key reads. The fixture's piece set is shared by the tests, which put it on the
// host under the names they need, sometimes after altering it. Loops either clear the printed text
// or replace the host, so that one case's output can't satisfy the next.
class Entry : public ::testing::Test {
 protected:
  // Must come before shown(), which cuts the banner's length off the front of the printed text.
  int run(const std::vector<std::string>& args) { return run_program(host, args); }
  // After the banner.
  std::string shown() const { return host.printed.substr(banner.size()); }
  // A DOS-like host: A: a floppy holding the set, C: the current drive, fixed.
  void dos_host() {
    host.spelling = dos_conventions;
    host.drives = FakeHost::Drives{};
    // Drives are numbered from A: as 1, so 1 is the floppy and 3 is C:, the numbers expected later
    // in `asked`.
    host.drives->answers = {{1, 0}, {3, 1}};
    host.add_pieces("A:REPORT.", set);
  }

  FakeHost host;
  const testing::Bytes original = testing::pattern_bytes(50000);
  // 50000 bytes cut at 20000 and 40000 make three pieces, the last of 10000 bytes; `passed`
  // therefore names three.
  std::vector<testing::PieceSpec> set = testing::split(original, {20000, 20000});
  const std::string passed =
      opened("A:REPORT.0") + opened("A:REPORT.1") + opened("A:REPORT.2") + test_passed;
};

TEST_F(Entry, NoMemoryForTheCopyBuffer) {
  host.refuse_allocate = true;
  EXPECT_EQ(run({"a/R.0", "o"}), 1);
  // Nothing follows the message: neither usage nor help is printed.
  EXPECT_EQ(shown(), no_memory);
}

TEST_F(Entry, TheSwitchCharactersAreTheHosts) {
  host.add_pieces("A:REPORT.", set);
  const struct {
    bool dos;
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {true, {"/T", "A:REPORT.0"}, passed, 0},
      {true, {"A:REPORT.0", "/t"}, passed, 0},
      {true, {"-T", "A:REPORT.0"}, passed, 0},
      {true, {"/h"}, long_help, 0},
      {true, {"-?"}, long_help, 0},
      {true, {"/?", "/T", "A:REPORT.0"}, long_help, 0},
      {true, {"/x"}, invalid_option("x") + long_help, 1},
      {false, {"-?"}, long_help, 0},
      {false, {"-t", "A:REPORT.0"}, passed, 0},
      // A leading '/' starts a path on POSIX: two names make a restore.
      {false, {"/T", "A:REPORT.0"}, "Unable to open input file.", 1},
  };
  for (const auto& c : cases) {
    host.printed.clear();
    host.spelling = c.dos ? dos_conventions : posix_conventions;
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    // Only the start is compared, because the restore case lists just the beginning of its error.
    EXPECT_TRUE(shown().starts_with(c.out)) << c.args[0] << '\n' << shown();
  }
}

TEST_F(Entry, TheDriveIsCheckedBeforeARestoreOnly) {
  host.add_pieces("a/R.", set);
  const struct {
    DriveClass drive;
    int status;
    bool prompted;
  } cases[] = {{DriveClass::removable, 0, true},
               {DriveClass::fixed, 0, false},
               {DriveClass::no_such_drive, 1, false}};
  for (const auto& c : cases) {
    host.printed.clear();
    host.drive = c.drive;
    EXPECT_EQ(run({"a/R.0", "o"}), c.status);
    // Only the removable drive prompts for disks; the fixed one restores the same pieces without
    // asking.
    EXPECT_EQ(host.printed.find("Insert disk") != std::string::npos, c.prompted);
    if (c.drive == DriveClass::no_such_drive) {
      EXPECT_EQ(shown(), no_such_drive + long_help);
    }
  }
}

TEST_F(Entry, ATestOnRemovableMediaNeverPrompts) {
  // The second piece now carries number 5, so the test pass stops there and the third piece is
  // never opened.
  set[1].piece_number = 5;
  dos_host();
  EXPECT_EQ(run({"/T", "A:REPORT.0"}), 1);
  EXPECT_EQ(shown(), opened("A:REPORT.0") + opened("A:REPORT.1") + wrong_number + test_failed);
  EXPECT_EQ(host.keys_read, 0);
  // The drive check belongs to the restore path alone, so a test pass asks about no drive, even
  // with the set on a floppy.
  EXPECT_TRUE(host.drives->asked.empty());
}

TEST_F(Entry, RestoresIntoEveryDosSpellingOfTheOutputDirectory) {
  // The first piece is opened without a prompt, so three pieces give two prompts.
  const std::string prompts = opened("A:REPORT.0") + prompt_next("A:REPORT.1") + "\n" +
                              opened("A:REPORT.1") + prompt_next("A:REPORT.2") + "\n" +
                              opened("A:REPORT.2");
  // The drives asked: the input's, then the output's.
  const struct {
    const char* directory;
    const char* output;
    std::vector<int> asked;
  } cases[] = {{"C:\\OUT", "C:\\OUT\\REPORT.DOC", {1, 3}},
               {"C:\\OUT\\", "C:\\OUT\\REPORT.DOC", {1, 3}},
               {"A:", "A:REPORT.DOC", {1, 1}}};
  for (const auto& c : cases) {
    // A new host empties the files, key count and drive queries; dos_host() must then set it up
    // again.
    host = FakeHost();
    dos_host();
    // One return for each of the two prompts.
    host.press("\r\r");
    EXPECT_EQ(run({"A:REPORT.0", c.directory}), 0) << c.directory;
    EXPECT_EQ(shown(), prompts) << c.directory;
    ASSERT_TRUE(host.files.count(c.output)) << c.directory;
    EXPECT_EQ(*host.files[c.output], original);
    EXPECT_EQ(host.drives->asked, c.asked) << c.directory;
  }
}

TEST_F(Entry, ThePieceNamesTheDriveOrTheCurrentOneIsMeant) {
  // A name without a drive means the current one, here C:, which is fixed. "Q:" has no entry in
  // the fixture's drives and "1:" has no drive letter, so both end in the help.
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      // C: is fixed: no prompts.
      {{"C:REPORT.0", "C:\\OUT"},
       opened("C:REPORT.0") + opened("C:REPORT.1") + opened("C:REPORT.2"),
       0},
      {{"REPORT.0", "C:\\OUT"}, opened("REPORT.0") + opened("REPORT.1") + opened("REPORT.2"), 0},
      {{"Q:REPORT.0", "C:\\OUT"}, no_such_drive + long_help, 1},
      {{"1:REPORT.0", "C:\\OUT"}, no_such_drive + long_help, 1},
  };
  for (const auto& c : cases) {
    host = FakeHost();
    dos_host();
    host.add_pieces("C:REPORT.", set);
    host.add_pieces("REPORT.", set);
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    EXPECT_EQ(shown(), c.out) << c.args[0];
    // Holds for the refused drives too: they fail without waiting for a key.
    EXPECT_EQ(host.keys_read, 0) << c.args[0];
  }
}

TEST_F(Entry, ADeviceNameIsRefusedOnlyWhereItIsADevice) {
  // Changed in the fixture's set, so both halves of the test restore the same stored name.
  for (auto& piece : set) piece.file_name = testing::name_field("Aux.Txt");
  dos_host();
  EXPECT_EQ(run({"A:REPORT.0", "C:\\OUT"}), 1);
  EXPECT_EQ(shown(), unsafe_name);
  // The refusal leaves no file behind under that name.
  EXPECT_FALSE(host.files.count("C:\\OUT\\Aux.Txt"));

  // The new host drops the DOS conventions that dos_host() set, so the same name is now an
  // ordinary file.
  host = FakeHost();
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run({"a/R.0", "o"}), 0);
  EXPECT_TRUE(host.files.count("o/Aux.Txt"));
}

}  // namespace
}  // namespace meldry
