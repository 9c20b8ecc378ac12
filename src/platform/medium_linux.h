// Telling removable media from fixed disks on Linux, from sysfs.
#pragma once

#include <sys/types.h>

#include <string>

namespace meldry {

// Looks `device` up under `sysfs_root`/dev/block/MAJOR:MINOR (the whole disk
// when that is a partition): true when its `removable` flag reads 1. No block
// device, no sysfs or an unreadable flag all answer false.
bool sysfs_removable(const std::string& sysfs_root, dev_t device);

}  // namespace meldry
