// The removable-media query of a POSIX host, answered from sysfs.
#include "platform/medium_posix.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

namespace meldry {
namespace {

std::string directory_of(const std::string& piece_name) {
  const auto slash = piece_name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return piece_name.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

DriveClass classify_medium(const std::string& sysfs_root, const std::string& piece_name) {
  struct stat st;
  if (stat(directory_of(piece_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return DriveClass::no_such_drive;

  const std::string device = sysfs_root + "/dev/block/" + std::to_string(major(st.st_dev)) + ':' +
                             std::to_string(minor(st.st_dev));
  // A partition's flag lives on its disk, the directory above it.
  const std::string disk = exists(device + "/partition") ? device + "/.." : device;
  std::ifstream flag(disk + "/removable");
  char value = 0;
  if (flag.get(value) && value == '1') return DriveClass::removable;
  return DriveClass::fixed;
}

}  // namespace meldry
