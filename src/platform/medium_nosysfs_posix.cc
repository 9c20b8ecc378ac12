// The removable-media answer of a POSIX system without sysfs, which cannot
// tell a floppy from a disk: every device counts as fixed, so a restore never
// prompts there.
#include "platform/medium_posix.h"

namespace meldry {

bool removable_device(dev_t) { return false; }

}  // namespace meldry
