// Looking up a floppy disk format by name.
#include "split/disk_formats.h"

#include "platform/ascii.h"

namespace meldry {

std::optional<DiskFormat> find_disk_format(std::string_view name) {
  for (const DiskFormat& format : disk_formats)
    if (same_ascii_letters(name, format.name)) return format;
  return std::nullopt;
}

}  // namespace meldry
