// End-to-end cases of Windows only: the built program in DOS forms on drive
// A: and its changing disks, on drive letters, device names, 8.3 aliases and
// attributes, with its exact standard output (CR LF line ends), exit status,
// and the file it leaves with its attributes and time; and quarn's cases of
// Windows. The cases every host shares are in cli_test.cc and
// quarn_cli_test.cc.
//
// Cases that use drive A: need it to be a removable drive whose directory the
// test may replace, named in MELDRY_FLOPPY_DIR (tools/wine-run sets both up);
// without it they are skipped.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli_fixture.h"
#include "support/expected_texts.h"
#include "support/par2_writer.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

namespace fs = std::filesystem;

// `text` with each '\n' written as the platform's text-mode programs write it.
std::string dos(const std::string& text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// Drive A: and the "disks" it can hold: directories that take the place of
// its directory, so the program finds other files on A: after each change.
class Floppy {
 public:
  explicit Floppy(const fs::path& drive_dir) : drive_dir_(drive_dir) {
    fs::remove_all(drive_dir_);
    fs::create_directory(drive_dir_);
  }
  ~Floppy() {
    eject();
    std::error_code ignored;
    fs::remove_all(drive_dir_, ignored);
    fs::create_directory(drive_dir_, ignored);
  }
  Floppy(const Floppy&) = delete;
  Floppy& operator=(const Floppy&) = delete;

  // Puts `disk` (a directory) in the drive, taking out the disk held before.
  void insert(const fs::path& disk) {
    eject();
    fs::remove(drive_dir_);
    fs::rename(disk, drive_dir_);
    held_ = disk;
  }

 private:
  // Leaves the drive holding an empty directory.
  void eject() {
    if (held_.empty()) return;
    std::error_code ignored;  // a test that failed may have moved things
    fs::rename(drive_dir_, held_, ignored);
    fs::create_directory(drive_dir_, ignored);
    held_.clear();
  }

  fs::path drive_dir_;
  fs::path held_;
};

// A working directory on drive C: holding "in" and "out".
using WindowsCli = CliFixture;

// Holds drive A: and C:\\OUT for one case at a time across every test
// program of the Wine prefix, also when two test runs share a build. A holder
// that ended without letting go leaves the lock free.
class DosDrivesLock {
 public:
  DosDrivesLock() : mutex_(CreateMutexW(nullptr, FALSE, L"meldry-tests-dos-drives")) {
    const DWORD waited = mutex_ != nullptr ? WaitForSingleObject(mutex_, 120000) : WAIT_FAILED;
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~DosDrivesLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  DosDrivesLock(const DosDrivesLock&) = delete;
  DosDrivesLock& operator=(const DosDrivesLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// A case that uses drive A:, skipped where there is no test drive A:.
class OnDriveA : public WindowsCli {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lock.held()) << "another test run holds drive A:";
    WindowsCli::SetUp();
    const char* drive_dir = std::getenv("MELDRY_FLOPPY_DIR");
    if (drive_dir == nullptr || GetDriveTypeW(L"A:\\") != DRIVE_REMOVABLE)
      GTEST_SKIP() << "drive A: is no removable drive for tests";
    a.emplace(drive_dir);
  }
  DosDrivesLock lock;  // let go after the drive is left as found
  std::optional<Floppy> a;
};

TEST_F(OnDriveA, TestsASetOnADriveWithSlashSwitches) {
  ASSERT_TRUE(write_pieces("A:\\REPORT.", three));
  const std::string passed = dos(banner + opened("A:REPORT.0") + opened("A:REPORT.1") +
                                 opened("A:REPORT.2") + test_passed);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"/T", "A:REPORT.0"}, {"A:REPORT.0", "/t"}, {"-t", "A:REPORT.0"}}) {
    const RunResult r = meldry(args);
    EXPECT_EQ(r.out, passed) << args[0];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(OnDriveA, RestoresIntoDriveDirectoriesWithOrWithoutASeparator) {
  write_pieces(dir / "in/REPORT.", three);
  const std::string shown =
      dos(banner + opened("in\\REPORT.0") + opened("in\\REPORT.1") + opened("in\\REPORT.2"));
  const struct {
    const char* out;
    const char* written;
  } cases[] = {
      {"C:\\OUT", "C:\\OUT\\REPORT.DOC"},
      {"C:\\OUT\\", "C:\\OUT\\REPORT.DOC"},
      {"A:", "A:\\REPORT.DOC"},
  };
  // Only the file written here is removed, and C:\\OUT only when made here.
  const bool made = fs::create_directory("C:\\OUT");
  for (const auto& c : cases) {
    fs::remove(c.written);
    const RunResult r = meldry({"in\\REPORT.0", c.out});
    EXPECT_EQ(r.out, shown) << c.out;
    EXPECT_EQ(r.status, 0) << c.out;
    EXPECT_EQ(read_file(c.written), original) << c.out;
    fs::remove(c.written);
  }
  if (made) fs::remove("C:\\OUT");
}

TEST_F(WindowsCli, AnUnmappedDriveLetterIsAnInvalidDrive) {
  std::string letter;
  for (char c = 'B'; c <= 'Y' && letter.empty(); ++c) {
    const wchar_t root[] = {static_cast<wchar_t>(c), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) letter = c;
  }
  ASSERT_FALSE(letter.empty());
  for (const std::string& piece :
       {letter + ":REPORT.0", std::string(1, letter[0] + 32) + ":\\SET\\REPORT.0"}) {
    const RunResult r = meldry({piece, "out"});
    EXPECT_EQ(r.out, dos(banner + no_such_drive + long_help)) << piece;
    EXPECT_EQ(r.status, 1) << piece;
  }
}

// Names differ only in case here: the directory "IN" is "in".
TEST_F(WindowsCli, OutputNamingAPieceInAnotherCaseIsRefused) {
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  write(three);
  const auto piece1 = read_file(dir / "in/REPORT.1");
  const RunResult r = meldry({"in\\REPORT.0", "IN"});
  EXPECT_EQ(r.out, dos(banner + output_is_piece));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "in/REPORT.1"), piece1);
}

TEST_F(OnDriveA, OutputNamingAPieceThroughAnotherDriveIsRefused) {
  for (auto& piece : three) piece.file_name = name_field("REPORT.1");
  ASSERT_TRUE(write_pieces("A:\\REPORT.", three));
  const auto piece1 = read_file("A:\\REPORT.1");
  // The directory that A: shows, reached through the drive that holds it.
  const RunResult r = meldry({"A:REPORT.0", std::getenv("MELDRY_FLOPPY_DIR")});
  EXPECT_EQ(r.out, dos(banner + output_is_piece));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file("A:\\REPORT.1"), piece1);
}

// A set of three pieces, one per disk, and two disks that hold a stranger
// under the name of this set's piece 2: one with another piece number, one of
// another cut (another date).
class ThreeDisks : public OnDriveA {
 protected:
  void SetUp() override {
    OnDriveA::SetUp();
    if (IsSkipped()) return;
    for (int i = 0; i < 3; ++i) {
      fs::create_directory(disk(i));
      ASSERT_TRUE(write_file(disk(i) / ("REPORT." + std::to_string(i)), encode_piece(three[i])));
    }
    fs::create_directory(dir / "stranger");
    auto stranger = three;
    stranger[2].piece_number = 7;
    ASSERT_TRUE(write_file(dir / "stranger/REPORT.2", encode_piece(stranger[2])));
    fs::create_directory(dir / "another");
    auto another = three;
    another[2].file_date = pack_date(2001, 1, 1);
    ASSERT_TRUE(write_file(dir / "another/REPORT.2", encode_piece(another[2])));
  }
  fs::path disk(int i) const { return fs::path(dir.path()) / ("disk" + std::to_string(i)); }
  fs::path stranger() const { return fs::path(dir.path()) / "stranger"; }
  fs::path another() const { return fs::path(dir.path()) / "another"; }
  RunResult restore(std::vector<Reply> replies) {
    a->insert(disk(0));
    RunOptions options;
    options.replies = std::move(replies);
    return meldry({"A:REPORT.0", "out"}, options);
  }

  // The prompts, with '\n' line ends.
  const std::string next1 = prompt_next("A:REPORT.1");
  const std::string next2 = prompt_next("A:REPORT.2");
  const std::string missing1 = prompt_open_failed("A:REPORT.1");
  const std::string wrong2 = prompt_wrong_number("A:REPORT.2");
  const std::string other2 = prompt_other_set("A:REPORT.2");
};

TEST_F(ThreeDisks, EachDiskIsAskedForAfterThePieceBefore) {
  const RunResult r = restore({
      {dos(next1), [&] { a->insert(disk(1)); }, "\r"},
      {dos(next2), [&] { a->insert(disk(2)); }, "\r"},
  });
  EXPECT_EQ(r.out, dos(banner + opened("A:REPORT.0") + next1 + "\n" + opened("A:REPORT.1") + next2 +
                       "\n" + opened("A:REPORT.2")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(ThreeDisks, AWrongDiskIsAskedForAgainUntilTheRightOneComes) {
  const RunResult r = restore({
      {dos(next1), nullptr, "\r"},  // disk 0 stays in
      {dos(missing1), nullptr, "x"},
      {dos(missing1), [&] { a->insert(disk(1)); }, "\r"},
      {dos(next2), [&] { a->insert(stranger()); }, "\r"},
      {dos(wrong2), nullptr, " "},
      {dos(wrong2), [&] { a->insert(another()); }, "\r"},
      {dos(other2), [&] { a->insert(disk(2)); }, "\r"},
  });
  EXPECT_EQ(r.out,
            dos(banner + opened("A:REPORT.0") + next1 + "\n" + trying("A:REPORT.1") + missing1 +
                "\n" + trying("A:REPORT.1") + missing1 + "\n" + opened("A:REPORT.1") + next2 +
                "\n" + opened("A:REPORT.2") + wrong2 + "\n" + opened("A:REPORT.2") + wrong2 + "\n" +
                opened("A:REPORT.2") + other2 + "\n" + opened("A:REPORT.2")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
}

TEST_F(ThreeDisks, QuittingAtAWrongDiskEndsTheRestore) {
  RunResult r = restore({{dos(next1), nullptr, "\r"}, {dos(missing1), nullptr, "Q"}});
  EXPECT_EQ(r.out, dos(banner + opened("A:REPORT.0") + next1 + "\n" + trying("A:REPORT.1") +
                       missing1 + closing));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), three[0].data);  // closed as far as written

  r = restore({{dos(next1), [&] { a->insert(disk(1)); }, "\r"},
               {dos(next2), [&] { a->insert(stranger()); }, "\r"},
               {dos(wrong2), nullptr, "q"}});
  EXPECT_EQ(r.out, dos(banner + opened("A:REPORT.0") + next1 + "\n" + opened("A:REPORT.1") + next2 +
                       "\n" + opened("A:REPORT.2") + wrong2 + closing));
  EXPECT_EQ(r.status, 1);
}

TEST_F(ThreeDisks, TheEndOfTheInputGoesOnBetweenDisksAndQuitsAtAWrongOne) {
  // No replies: the program's input is a pipe that has ended.
  const RunResult r = restore({});
  EXPECT_EQ(r.out, dos(banner + opened("A:REPORT.0") + next1 + "\n" + trying("A:REPORT.1") +
                       missing1 + closing));
  EXPECT_EQ(r.status, 1);
}

// A set whose recovery volume lies on a disk of its own, with the disk of
// piece 1 lost: started with the volume's disk in the drive, the restore asks
// for each disk it reads once for the check and once for the pass, and
// rebuilds piece 1 with no disk.
TEST_F(ThreeDisks, ALostDiskIsRebuiltFromTheRecoveryDisk) {
  std::vector<Par2Input> inputs;
  for (int i = 0; i < 3; ++i)
    inputs.push_back({"REPORT." + std::to_string(i), encode_piece(three[i])});
  const fs::path volume_disk = fs::path(dir.path()) / "volume";
  fs::create_directory(volume_disk);
  ASSERT_TRUE(
      write_file(volume_disk / "REPORT.vol0+1.par2", Par2Writer(inputs, 33000).volume({0})));
  a->insert(volume_disk);
  const std::string more =
      "Insert another disk with recovery files of this set and press RETURN, or Q if there is "
      "none.";
  const std::string next0 = prompt_next("A:REPORT.0");
  RunOptions options;
  options.replies = {
      {dos(more), nullptr, "q"},
      {dos(next0), [&] { a->insert(disk(0)); }, "\r"},
      {dos(next1), nullptr, "\r"},  // lost: disk 0 stays in
      {dos(next2), [&] { a->insert(disk(2)); }, "\r"},
      {dos(next0), [&] { a->insert(disk(0)); }, "\r"},
      {dos(next2), [&] { a->insert(disk(2)); }, "\r"},
  };
  const RunResult r = meldry({"A:REPORT.0", "out"}, options);
  EXPECT_EQ(r.out,
            dos(banner +
                "Checking the quarn files against the recovery data in REPORT.vol0+1.par2 ...\n" +
                more + "\n" + next0 + "\n" + next1 + "\n" + next2 + "\n" +
                "  REPORT.1 is missing.\nRebuilt REPORT.1 from the recovery data.\n"
                "Used the one recovery slice found.\n"
                "Each of these disks is asked for once more: REPORT.0 and REPORT.2.\n" +
                next0 + "\n" + opened("A:REPORT.0") + opened("A:REPORT.1") + next2 + "\n" +
                opened("A:REPORT.2")));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

// The last write time of `path` in UTC, as "YYYY-MM-DD hh:mm:ss".
std::string written_at(const fs::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  FILETIME written{};
  SYSTEMTIME utc{};
  const bool ok = file != INVALID_HANDLE_VALUE && GetFileTime(file, nullptr, nullptr, &written) &&
                  FileTimeToSystemTime(&written, &utc);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", utc.wYear, utc.wMonth, utc.wDay,
                utc.wHour, utc.wMinute, utc.wSecond);
  return text;
}

TEST_F(WindowsCli, AttributesOfTheSet) {
  const std::uint16_t cases[] = {0x20, 0x21, 0x22, 0x24, 0x27, 0x38};
  const fs::path written = fs::path(dir.path()) / "out" / "REPORT.DOC";
  for (const std::uint16_t stored : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << stored);
    for (auto& piece : three) piece.attributes = stored;
    write_pieces(dir / "in/REPORT.", three);
    const RunResult r = meldry({"in\\REPORT.0", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    const DWORD attributes = GetFileAttributesW(written.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    const DWORD dos_bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(attributes & dos_bits, stored & dos_bits);
    // Wine reports the archive bit on every file, so only its presence is checked.
    EXPECT_NE(attributes & FILE_ATTRIBUTE_ARCHIVE, 0u);
    // The directory and volume-label bits are dropped.
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(written);
  }
}

// The zone is the test's own (TZ, which Wine reads when a process starts and a
// child inherits); the build runs this case once in each zone below.
TEST_F(WindowsCli, DateOfTheSetIsLocalTimeWithThatDatesOffset) {
  const struct {
    std::string zone;
    const char* summer;  // 1 July 1994, 12:00:10 local time, in UTC
    const char* winter;  // 15 January 1994, 12:00:10 local time, in UTC
  } zones[] = {
      {"UTC", "1994-07-01 12:00:10", "1994-01-15 12:00:10"},
      {"Europe/Berlin", "1994-07-01 10:00:10", "1994-01-15 11:00:10"},
  };
  const char* tz = std::getenv("TZ");
  const auto zone = std::find_if(std::begin(zones), std::end(zones),
                                 [&](const auto& z) { return tz != nullptr && z.zone == tz; });
  if (zone == std::end(zones)) GTEST_SKIP() << "run in a zone without expected times";
  const fs::path written = fs::path(dir.path()) / "out" / "REPORT.DOC";
  for (const auto& [month, day, utc] : {std::tuple{7, 1, zone->summer}, {1, 15, zone->winter}}) {
    for (auto& piece : three) {
      piece.file_date = pack_date(1994, month, day);
      piece.file_time = pack_time(12, 0, 10);
    }
    write_pieces(dir / "in/REPORT.", three);
    const RunResult r = meldry({"in\\REPORT.0", "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(written_at(written), utc) << tz;
  }
}

TEST_F(WindowsCli, DeviceNamesAreRefused) {
  for (const char* name : {"CON", "nul.txt", "Com1", "LPT9.DOC", "aux"}) {
    for (auto& piece : three) piece.file_name = name_field(name);
    write_pieces(dir / "in/REPORT.", three);
    const RunResult r = meldry({"in\\REPORT.0", "out"});
    EXPECT_EQ(r.out, dos(banner + unsafe_name)) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  EXPECT_TRUE(fs::is_empty(fs::path(dir.path()) / "out"));
}

// A set whose stored name is the 8.3 alias of a long-named file in the
// output directory names another file than that one: it is left as it was.
TEST_F(WindowsCli, AStoredShortAliasNeverReplacesTheLongNamedFile) {
  const fs::path long_named = fs::path(dir.path()) / "out" / "Report final version.txt";
  ASSERT_TRUE(write_file(long_named, to_bytes("long")));
  wchar_t alias[MAX_PATH];
  const DWORD length = GetShortPathNameW(long_named.c_str(), alias, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string short_name = fs::path(std::wstring(alias, length)).filename().string();
  ASSERT_NE(short_name, long_named.filename().string());
  for (auto& piece : three) piece.file_name = name_field(short_name);
  write_pieces(dir / "in/REPORT.", three);
  const RunResult r = meldry({"in\\REPORT.0", "out"});
  EXPECT_EQ(r.out, dos(banner + output_failed + short_usage)) << short_name;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(long_named), to_bytes("long"));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(long_named.parent_path())) left.push_back(entry);
  EXPECT_EQ(left, std::vector<fs::path>{long_named});
}

// A restore over a hidden file that holds the name replaces it whole; a
// read-only one, which nobody could have emptied, is not replaced.
TEST_F(WindowsCli, AHiddenFileIsReplacedAndAReadOnlyOneNot) {
  const fs::path written = fs::path(dir.path()) / "out" / "REPORT.DOC";
  const Bytes longer = pattern_bytes(100000, 5);
  const struct {
    const char* what;
    DWORD existing;
    int status;
    std::string out;  // after the banner
  } cases[] = {
      {"over a hidden file", FILE_ATTRIBUTE_HIDDEN, 0,
       opened("in\\REPORT.0") + opened("in\\REPORT.1") + opened("in\\REPORT.2")},
      {"over a read-only file", FILE_ATTRIBUTE_READONLY, 1, output_failed + short_usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(three);
    ASSERT_TRUE(write_file(written, longer));
    ASSERT_TRUE(SetFileAttributesW(written.c_str(), c.existing));
    const RunResult r = meldry({"in\\REPORT.0", "out"});
    EXPECT_EQ(r.out, dos(banner + c.out));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(read_file(written), c.status == 0 ? original : longer);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(written.parent_path())) left.push_back(entry);
    EXPECT_EQ(left, std::vector<fs::path>{written});
    SetFileAttributesW(written.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(written);
  }
}

// quarn, then meldry. The first case's name puts it among the date cases,
// which the build runs once more in a zone with summer time.
TEST_F(WindowsCli, DateOfTheSetIsTheOriginalsAfterQuarnAndMeldry) {
  const struct {
    std::string zone;
    int local_hour;  // of 1 July 1994, 12:00:10 UTC
  } zones[] = {{"UTC", 12}, {"Europe/Berlin", 14}};
  const char* tz = std::getenv("TZ");
  const auto zone = std::find_if(std::begin(zones), std::end(zones),
                                 [&](const auto& z) { return tz != nullptr && z.zone == tz; });
  if (zone == std::end(zones)) GTEST_SKIP() << "run in a zone without expected times";
  const fs::path input = fs::path(dir.path()) / "in" / "report.doc";
  ASSERT_TRUE(write_file(input, original));
  SYSTEMTIME utc{1994, 7, 0, 1, 12, 0, 10, 0};
  FILETIME when{};
  SystemTimeToFileTime(&utc, &when);
  const HANDLE file =
      CreateFileW(input.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetFileTime(file, nullptr, nullptr, &when);
  CloseHandle(file);
  SetFileAttributesW(input.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  RunOptions options;
  options.cwd = dir.path();
  const RunResult split = quarn({"/s", "30000", "in\\report.doc", "out"}, options);
  EXPECT_EQ(split.status, 0) << split.out;
  EXPECT_EQ(header_field("out/REPORT.0", 16) & 0x27, 0x22);
  EXPECT_EQ(header_field("out/REPORT.0", 18), pack_time(zone->local_hour, 0, 10)) << tz;
  EXPECT_EQ(header_field("out/REPORT.0", 20), pack_date(1994, 7, 1));
  fs::create_directory(fs::path(dir.path()) / "back");
  const RunResult join = meldry({"out\\REPORT.0", "back"});
  EXPECT_EQ(join.status, 0) << join.out;
  const fs::path back = fs::path(dir.path()) / "back" / "REPORT.DOC";
  EXPECT_EQ(read_file(back), original);
  EXPECT_EQ(written_at(back), "1994-07-01 12:00:10") << tz;
  EXPECT_NE(GetFileAttributesW(back.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(OnDriveA, QuarnAsksForEachBlankDiskAndMeldryJoinsThem) {
  ASSERT_TRUE(write_file(fs::path(dir.path()) / "in" / "report.doc", original));
  const auto disk = [&](int i) { return fs::path(dir.path()) / ("disk" + std::to_string(i)); };
  for (int i = 0; i < 3; ++i) fs::create_directory(disk(i));
  const auto blank = [](int n) {
    return "Insert a blank disk for A:REPORT." + std::to_string(n) +
           " and press RETURN, or Q to quit.";
  };
  a->insert(disk(0));
  RunOptions cut;
  cut.cwd = dir.path();
  cut.replies = {{dos(blank(1)), [&] { a->insert(disk(1)); }, "\r"},
                 {dos(blank(2)), [&] { a->insert(disk(2)); }, "\r"}};
  const RunResult split = quarn({"/S30000", "in\\report.doc", "A:"}, cut);
  EXPECT_EQ(split.status, 0) << split.out;
  EXPECT_NE(split.out.find(dos("Writing A:REPORT.0 ...Done\n" + blank(1) +
                               "\nWriting A:REPORT.1 ...Done\n" + blank(2) +
                               "\nWriting A:REPORT.2 ...Done\n")),
            std::string::npos)
      << split.out;

  a->insert(disk(0));
  RunOptions join;
  join.cwd = dir.path();
  join.replies = {{dos(prompt_next("A:REPORT.1")), [&] { a->insert(disk(1)); }, "\r"},
                  {dos(prompt_next("A:REPORT.2")), [&] { a->insert(disk(2)); }, "\r"}};
  const RunResult r = meldry({"A:REPORT.0", "out"}, join);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "out/REPORT.DOC"), original);

  // Quitting at the second disk says where the first piece lies.
  a->insert(disk(0));
  RunOptions quit;
  quit.cwd = dir.path();
  quit.replies = {{dos(blank(1)), nullptr, "q"}};
  const RunResult stopped = quarn({"/S30000", "in\\report.doc", "A:"}, quit);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.out.find(dos("Disk 1 holds A:REPORT.0.\n")), std::string::npos) << stopped.out;
}

}  // namespace
}  // namespace meldry::testing
