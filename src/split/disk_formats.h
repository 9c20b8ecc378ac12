// The floppy disk formats quarn fills, and the free space of each when
// freshly formatted, worked out from its FAT12 geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace meldry {

// The standard geometry of a format: 512-byte sectors, one reserved (boot)
// sector, two copies of the FAT, then the root directory (32 bytes an entry)
// and the data area, which holds whole clusters only.
struct DiskFormat {
  std::string_view name;  // as -f takes it
  int sectors;            // on the whole disk
  int sectors_per_cluster;
  int fat_sectors;  // one copy of the FAT
  int root_entries;
};

inline constexpr int disk_sector_size = 512;

inline constexpr DiskFormat disk_formats[] = {
    {"360K", 720, 2, 2, 112},    // 40 tracks, 2 sides, 9 sectors
    {"720K", 1440, 2, 3, 112},   // 80 tracks, 2 sides, 9 sectors
    {"1.2M", 2400, 1, 7, 224},   // 80 tracks, 2 sides, 15 sectors
    {"1.44M", 2880, 1, 9, 224},  // 80 tracks, 2 sides, 18 sectors
    {"2.88M", 5760, 2, 9, 240},  // 80 tracks, 2 sides, 36 sectors
};

inline constexpr std::string_view default_disk_format = "1.44M";

// The bytes a file may take on the freshly formatted disk: the whole
// clusters of its data area.
constexpr std::uint64_t free_bytes_of(const DiskFormat& format) {
  const int root_sectors = format.root_entries * 32 / disk_sector_size;
  const int data_sectors = format.sectors - 1 - 2 * format.fat_sectors - root_sectors;
  const int clusters = data_sectors / format.sectors_per_cluster;
  return std::uint64_t(clusters) * format.sectors_per_cluster * disk_sector_size;
}

// The format `name` names, in any case ("1.44m" too); nullopt for no format.
std::optional<DiskFormat> find_disk_format(std::string_view name);

}  // namespace meldry
