// The drive rule: which drive a piece name names and what the query's answer means.
#include "platform/drive_letters.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_host.h"

namespace meldry {
namespace {

// Drives as a host might have them: A: a floppy, C: a disk, D: a drive whose
// query is not supported, E: a drive answering an unknown word.
testing::FakeHost::Drives drives_at(int current) {
  testing::FakeHost::Drives drives;
  drives.current = current;
  drives.answers = {{1, 0}, {3, 1}, {4, 1}, {5, 0x1234}};
  return drives;
}

TEST(DriveRule, TheDriveLetterOrTheCurrentDrive) {
  const struct {
    const char* name;
    int drive;
  } cases[] = {{"A:REPORT.0", 1}, {"a:REPORT.0", 1}, {"b:REPORT.0", 2}, {"Z:\\X", 26},
               {"z:", 26},        {"REPORT.0", 7},   {"", 7},           {"A", 7},
               {"AB:X", 7},       {"\\A:X", 7},      {"`:X", 0},        {"{:X", 27},
               {"1:X", '1' - 96}, {"@:X", '@' - 96}, {"[:X", '[' - 96}, {"\xc4:X", 0xc4 - 96}};
  for (const auto& c : cases) EXPECT_EQ(drive_of(c.name, 7), c.drive) << c.name;
}

TEST(DriveRule, TheResultWordDecides) {
  const struct {
    std::uint16_t word;
    DriveClass drive;
  } cases[] = {{0, DriveClass::removable}, {1, DriveClass::fixed},  {15, DriveClass::no_such_drive},
               {2, DriveClass::fixed},     {14, DriveClass::fixed}, {0xffff, DriveClass::fixed}};
  for (const auto& c : cases) EXPECT_EQ(drive_class_of(c.word), c.drive) << c.word;
}

TEST(DriveRule, ClassifiesWithTheHostsAnswers) {
  const struct {
    const char* name;
    int current;
    DriveClass drive;
    std::vector<int> asked;
  } cases[] = {
      {"A:REPORT.0", 3, DriveClass::removable, {1}},
      {"c:\\SETS\\REPORT.0", 1, DriveClass::fixed, {3}},
      {"REPORT.0", 1, DriveClass::removable, {1}},
      {"REPORT.0", 3, DriveClass::fixed, {3}},
      {"D:REPORT.0", 3, DriveClass::fixed, {4}},
      {"E:REPORT.0", 3, DriveClass::fixed, {5}},
      {"Q:REPORT.0", 3, DriveClass::no_such_drive, {17}},
      // The current directory on a network path: no drive to ask about.
      {"REPORT.0", 0, DriveClass::fixed, {}},
      {"A:REPORT.0", 0, DriveClass::removable, {1}},
      {"`:REPORT.0", 0, DriveClass::no_such_drive, {}},
      // No letter: a drive that cannot exist, refused without asking.
      {"1:REPORT.0", 3, DriveClass::no_such_drive, {}},
      {"?:REPORT.0", 3, DriveClass::no_such_drive, {}},
  };
  for (const auto& c : cases) {
    auto drives = drives_at(c.current);
    EXPECT_EQ(classify_by_drive_letter(c.name, drives), c.drive) << c.name;
    EXPECT_EQ(drives.asked, c.asked) << c.name;
  }
}

}  // namespace
}  // namespace meldry
