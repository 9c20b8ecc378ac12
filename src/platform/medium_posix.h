// Classifying the medium that holds the pieces on a POSIX host, by the
// directory that holds them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/platform.h"

namespace meldry {

// The directory that holds `piece_name` ("." when it names none) must exist:
// otherwise no_such_drive. It is removable when `removable` says so of the
// device that holds it, and fixed otherwise.
DriveClass classify_directory(const std::string& piece_name,
                              const std::function<bool(dev_t)>& removable);

// Whether `device` holds removable media, as far as the system can tell. Linux
// reads sysfs (medium_linux.cc); a system without sysfs cannot tell, so every
// device counts as fixed there (medium_nosysfs_posix.cc).
bool removable_device(dev_t device);

}  // namespace meldry
