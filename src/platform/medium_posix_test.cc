// The directory rule of the POSIX media check.
#include "platform/medium_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/run_binary.h"

namespace meldry {
namespace {

TEST(MediumDirectory, MissingDirectoryOrAFileInItsPlaceIsNoSuchDrive) {
  testing::TempDir dir;
  // A regular file where the piece's directory should be: stat succeeds on it, so only the S_ISDIR
  // test turns it down.
  std::ofstream(dir / "plain") << "x";
  const auto never = [](dev_t) { return false; };
  EXPECT_EQ(classify_directory(dir / "missing/REPORT.0", never), DriveClass::no_such_drive);
  EXPECT_EQ(classify_directory(dir / "plain/REPORT.0", never), DriveClass::no_such_drive);
  // Without a way to tell, an existing directory is fixed.
  EXPECT_EQ(classify_directory(dir / "REPORT.0", never), DriveClass::fixed);
}

TEST(MediumDirectory, AsksAboutTheDeviceOfTheDirectoryThatHoldsThePiece) {
  testing::TempDir dir;
  struct stat here {
  }, there{}, root{};
  ASSERT_EQ(stat(".", &here), 0);
  ASSERT_EQ(stat("/", &root), 0);
  ASSERT_EQ(stat(dir.path().c_str(), &there), 0);
  // A bare name and an empty one both fall back to ".", while "/REPORT.0" has to ask about the
  // root itself.
  const struct {
    std::string name;
    dev_t device;
  } cases[] = {{"REPORT.0", here.st_dev},
               {"", here.st_dev},
               {dir / "REPORT.0", there.st_dev},
               {"/REPORT.0", root.st_dev}};
  for (const auto& c : cases) {
    dev_t asked = 0;
    // Records the device it is handed and answers true, so a removable result shows that this
    // answer was passed on, not a fixed default.
    const auto removable = [&](dev_t d) {
      asked = d;
      return true;
    };
    EXPECT_EQ(classify_directory(c.name, removable), DriveClass::removable) << c.name;
    EXPECT_EQ(asked, c.device) << c.name;
  }
}

}  // namespace
}  // namespace meldry
