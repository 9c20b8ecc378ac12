// The removable-media query of a Linux host, answered from sysfs.
#include "platform/medium_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "platform/medium_posix.h"

namespace meldry {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool sysfs_removable(const std::string& sysfs_root, dev_t device) {
  const std::string block = sysfs_root + "/dev/block/" + std::to_string(major(device)) + ':' +
                            std::to_string(minor(device));
  // A partition's flag lives on its disk, the directory above it.
  const std::string disk = exists(block + "/partition") ? block + "/.." : block;
  std::ifstream flag(disk + "/removable");
  char value = 0;
  return flag.get(value) && value == '1';
}

bool removable_device(dev_t device) { return sysfs_removable("/sys", device); }

}  // namespace meldry
