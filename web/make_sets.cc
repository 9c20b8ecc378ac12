// Writes the piece sets the page's browser tests use: a good set, one with a
// damaged checksum, a wrong number, another version or a short piece, one with
// a piece kept apart to be added later, two whose stored names are unsafe (one
// a device on Windows), one of pieces larger than the page's read window, one
// whose first file is no piece, one without an end mark, two with a piece of
// another set mixed in (one of them dated with no real dates), two sets of two
// different files with one stored name and date, one of 256 small pieces, and
// a small one for each stored name of the shared table, listed with the name
// the page saves in names.json.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/piece_writer.h"
#include "support/stored_names.h"

namespace {

using namespace meldry::testing;

std::vector<PieceSpec> report_set(const Bytes& original, std::size_t piece_size, int pieces) {
  auto set =
      split(original, std::vector<std::size_t>(static_cast<std::size_t>(pieces - 1), piece_size));
  for (auto& piece : set) {
    piece.file_name = name_field("REPORT.TXT");
    piece.attributes = 0x21;  // read-only, archive
    piece.file_date = pack_date(1994, 3, 15);
    piece.file_time = pack_time(14, 30, 0);
  }
  return set;
}

bool write_set(const std::string& dir, const std::vector<PieceSpec>& set, const Bytes& original) {
  std::filesystem::create_directories(dir + "/original");
  return write_pieces(dir + "/REPORT.", set) && write_file(dir + "/original/REPORT.TXT", original);
}

// A JSON string of the UTF-8 `text`.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One set of two pieces per stored name, in names-0, names-1, ... (with the
// data they carry in "original"), and
// names.json: for each, its directory, the stored bytes in hex and the name
// saved, or null where the name is refused.
bool write_name_sets(const std::string& dir) {
  const Bytes small = pattern_bytes(300, 3);
  std::string json = "[";
  int n = 0;
  for (const auto& row : stored_names) {
    const std::string set_dir = "names-" + std::to_string(n++);
    auto set = split(small, {100});
    for (auto& piece : set) piece.file_name = name_field(row.stored);
    std::filesystem::create_directories(dir + "/" + set_dir);
    if (!write_pieces(dir + "/" + set_dir + "/REPORT.", set) ||
        !write_file(dir + "/" + set_dir + "/original", small))
      return false;
    std::string hex;
    for (const char c : std::string_view(row.stored)) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      hex += two;
    }
    json += std::string(n > 1 ? ",\n" : "\n") + "{\"set\":" + json_string(set_dir) +
            ",\"stored\":" + json_string(hex) +
            ",\"saved\":" + (row.windows ? json_string(row.windows) : "null") + "}";
  }
  std::ofstream list(dir + "/names.json", std::ios::binary);
  list << json << "\n]\n";
  return static_cast<bool>(list);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::remove_all(dir);
  const Bytes original = pattern_bytes(150000);
  const auto good = report_set(original, 40000, 4);

  auto damaged = good;
  damaged[2].crc = 0x1234;

  const Bytes large = pattern_bytes((70 << 20) + 12345, 7);

  auto wrong = good;
  wrong[1].piece_number = 5;
  auto version = good;
  version[2].version = 11;
  auto cut = good;
  cut[1].cut_at = 20000;

  auto unsafe = good;
  for (auto& piece : unsafe) piece.file_name = name_field("../EVIL.TXT");
  auto device = good;
  for (auto& piece : device) piece.file_name = name_field("CON.TXT");

  auto no_end = good;
  no_end.back().end_record = 0;
  auto mixed = good;
  mixed[2].file_name = name_field("OTHER.TXT");
  mixed[2].file_date = pack_date(1995, 1, 1);
  // Dates that are no real dates, differing only in their stored time.
  auto undated = good;
  for (auto& piece : undated) piece.file_date = 0;
  undated[2].file_time = pack_time(9, 0, 0);
  const Bytes small = pattern_bytes(256 * 100, 5);
  // Two files of one name and date, each cut as its own set: their pieces
  // differ only in their data.
  const Bytes twin = pattern_bytes(150000, 11);

  if (!write_set(dir + "/good", good, original) || !write_set(dir + "/noend", no_end, original) ||
      !write_set(dir + "/mixed", mixed, original) ||
      !write_set(dir + "/undated", undated, original) ||
      !write_set(dir + "/many", report_set(small, 100, 256), small) ||
      !write_set(dir + "/twin", report_set(twin, 40000, 4), twin) ||
      !write_set(dir + "/notpiece", good, original) ||
      !write_set(dir + "/crc", damaged, original) || !write_set(dir + "/wrong", wrong, original) ||
      !write_set(dir + "/version", version, original) || !write_set(dir + "/cut", cut, original) ||
      !write_set(dir + "/unsafe", unsafe, original) ||
      !write_set(dir + "/device", device, original) ||
      !write_set(dir + "/missing", good, original) ||
      !write_set(dir + "/large", report_set(large, 40 << 20, 2), large) || !write_name_sets(dir)) {
    std::printf("cannot write the sets in %s\n", dir.c_str());
    return 1;
  }
  // A picture under the name of the first piece.
  Bytes picture = to_bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF");
  const Bytes rest = pattern_bytes(5000, 13);
  picture.insert(picture.end(), rest.begin(), rest.end());
  if (!write_file(dir + "/notpiece/REPORT.0", picture)) return 1;
  // The missing set's piece 2 waits in a folder of its own until the test adds it.
  std::filesystem::create_directories(dir + "/missing/later");
  std::filesystem::rename(dir + "/missing/REPORT.2", dir + "/missing/later/REPORT.2");
  std::printf("Wrote the sets in %s\n", dir.c_str());
  return 0;
}
