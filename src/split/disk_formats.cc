// Looking up a floppy disk format by name.
#include "split/disk_formats.h"

#include <algorithm>

namespace meldry {

std::optional<DiskFormat> find_disk_format(std::string_view name) {
  const auto same = [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
  };
  for (const DiskFormat& format : disk_formats)
    if (std::equal(name.begin(), name.end(), format.name.begin(), format.name.end(), same))
      return format;
  return std::nullopt;
}

}  // namespace meldry
