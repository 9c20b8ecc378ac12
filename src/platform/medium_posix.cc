// The directory rule of the POSIX hosts' media check.
#include "platform/medium_posix.h"

#include <sys/stat.h>

namespace meldry {
namespace {

std::string directory_of(const std::string& piece_name) {
  const auto slash = piece_name.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/REPORT.0" the cut below would leave an empty path, which stat refuses.
  if (slash == 0) return "/";
  return piece_name.substr(0, slash);
}

}  // namespace

DriveClass classify_directory(const std::string& piece_name,
                              const std::function<bool(dev_t)>& removable) {
  struct stat st;
  // stat follows links, so a link to a directory passes, and st_dev is then the device of the
  // directory it leads to.
  if (stat(directory_of(piece_name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return DriveClass::no_such_drive;
  return removable(st.st_dev) ? DriveClass::removable : DriveClass::fixed;
}

}  // namespace meldry
