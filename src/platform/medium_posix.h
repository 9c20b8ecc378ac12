// Classifying the medium that holds the pieces on a POSIX host with sysfs.
#pragma once

#include <string>

#include "platform/platform.h"

namespace meldry {

// The directory that holds `piece_name` ("." when it names none) must exist:
// otherwise no_such_drive. Its block device is looked up under
// `sysfs_root`/dev/block/MAJOR:MINOR (the whole disk when that is a partition)
// and is removable when its `removable` flag reads 1. No block device, no sysfs
// or an unreadable flag all count as fixed.
DriveClass classify_medium(const std::string& sysfs_root, const std::string& piece_name);

}  // namespace meldry
