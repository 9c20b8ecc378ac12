// Writes the bundled sample set: a short report cut into four pieces, read-only
// and dated in 1994, with the original beside it for comparison.
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/piece_writer.h"

int main(int argc, char** argv) {
  using namespace meldry::testing;
  if (argc != 2) {
    std::printf("usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::string report;
  for (int line = 1; report.size() < 100000; ++line)
    report += "Line " + std::to_string(line) + " of the quarterly report, kept since 1994.\n";
  const Bytes original = to_bytes(report);

  auto pieces = split(original, {32768, 32768, 32768});
  for (auto& piece : pieces) {
    piece.file_name = name_field("REPORT.TXT");
    piece.attributes = 0x21;  // read-only, archive
    piece.file_date = pack_date(1994, 3, 15);
    piece.file_time = pack_time(14, 30, 0);
  }
  std::filesystem::create_directories(dir + "/original");
  std::filesystem::create_directories(dir + "/out");
  if (!write_pieces(dir + "/REPORT.", pieces) ||
      !write_file(dir + "/original/REPORT.TXT", original)) {
    std::printf("cannot write the sample set in %s\n", dir.c_str());
    return 1;
  }
  std::printf("Wrote %zu pieces of a %zu-byte report to %s/REPORT.0 ...\n", pieces.size(),
              original.size(), dir.c_str());
  return 0;
}
