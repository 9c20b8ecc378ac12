// Classifying the pieces' medium from fake sysfs trees.
#include "platform/medium_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "platform/medium_posix.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

namespace fs = std::filesystem;

// A piece directory and a sysfs tree in which its device can be described.
class Medium : public ::testing::Test {
 protected:
  // Takes the device number from the real directory of the pieces, so that the fake entry carries
  // the MAJOR:MINOR name the lookup will ask for. Until link_device runs, that device has no
  // entry.
  void SetUp() override {
    fs::create_directories(pieces);
    struct stat st {};
    ASSERT_EQ(stat(pieces.c_str(), &st), 0);
    device = std::to_string(major(st.st_dev)) + ':' + std::to_string(minor(st.st_dev));
    fs::create_directories(sysfs + "/dev/block");
  }
  void flag(const std::string& dir, const char* value) {
    fs::create_directories(dir);
    std::ofstream(dir + "/removable") << value << '\n';
  }
  // Points the piece directory's device at `target`, relative to sysfs.
  void link_device(const std::string& target) {
    // The link lies in dev/block, so "../../" climbs back to the root of the fake tree.
    fs::create_directories(sysfs + "/" + target);
    fs::create_directory_symlink("../../" + target, sysfs + "/dev/block/" + device);
  }
  // Binds the fake root into the query, where removable_device would read the real /sys.
  DriveClass classify(const std::string& name, const std::string& root) {
    return classify_directory(name, [&](dev_t d) { return sysfs_removable(root, d); });
  }
  DriveClass classify(const std::string& name) { return classify(name, sysfs); }

  // Must stay ahead of sysfs and pieces: their initialisers use it, and members are initialised in
  // declaration order.
  testing::TempDir dir;
  const std::string sysfs = dir / "sys";
  const std::string pieces = dir / "floppy";
  std::string device;
};

TEST_F(Medium, RemovableDisk) {
  link_device("devices/usb1/block/sdb");
  flag(sysfs + "/devices/usb1/block/sdb", "1");
  EXPECT_EQ(classify(pieces + "/REPORT.0"), DriveClass::removable);
}

TEST_F(Medium, PartitionOfARemovableDiskTakesTheDisksFlag) {
  // Only the disk sdb gets a flag. The partition file sends the lookup through "..", which the
  // system resolves from the link's target: sdb1/.. is sdb, not dev/block.
  link_device("devices/usb1/block/sdb/sdb1");
  flag(sysfs + "/devices/usb1/block/sdb", "1");
  std::ofstream(sysfs + "/devices/usb1/block/sdb/sdb1/partition") << "1\n";
  EXPECT_EQ(classify(pieces + "/REPORT.0"), DriveClass::removable);
}

TEST_F(Medium, FixedDisk) {
  link_device("devices/pci/block/sda");
  flag(sysfs + "/devices/pci/block/sda", "0");
  EXPECT_EQ(classify(pieces + "/REPORT.0"), DriveClass::fixed);
}

TEST_F(Medium, NoBlockDeviceOrNoSysfsIsFixed) {
  // The first root lacks an entry for the device and the second does not exist; either way the
  // flag file cannot be opened, which reads as not removable.
  EXPECT_EQ(classify(pieces + "/REPORT.0"), DriveClass::fixed);
  EXPECT_EQ(classify(pieces + "/REPORT.0", dir / "no-sysfs"), DriveClass::fixed);
}

TEST_F(Medium, ANameWithoutDirectoryMeansTheCurrentOne) {
  struct stat here {};
  ASSERT_EQ(stat(".", &here), 0);
  // The current directory may lie on another device than the pieces, so its entry is made from its
  // own number and not with link_device.
  const std::string target = "devices/here";
  flag(sysfs + "/" + target, "1");
  fs::create_directory_symlink("../../" + target, sysfs + "/dev/block/" +
                                                      std::to_string(major(here.st_dev)) + ':' +
                                                      std::to_string(minor(here.st_dev)));
  EXPECT_EQ(classify("REPORT.0"), DriveClass::removable);
  EXPECT_EQ(classify(""), DriveClass::removable);
}

}  // namespace
}  // namespace meldry
