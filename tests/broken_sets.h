// The ways of breaking a three-piece set that stop a run, with what the
// program prints for each, for the end-to-end tests of every host.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_texts.h"
#include "support/piece_writer.h"

namespace meldry::testing {

// Each case spoils the three-piece set one way; the run stops with the message.
struct BrokenSet {
  const char* what;
  void (*spoil)(std::vector<PieceSpec>&);
  std::string out;  // after the banner, with '\n' line ends
  // What a restore into a free name leaves under the name: this many bytes of
  // the original (the pieces before the one at fault), or no file at all (-1).
  long left;
};

// The cases for a set whose piece base is typed as `base` ("in/REPORT.").
inline std::vector<BrokenSet> broken_sets(const std::string& base) {
  const std::string p0 = opened(base + "0");
  const std::string p1 = opened(base + "1");
  return {
      {"no piece 0", [](auto& s) { s.clear(); }, first_missing + short_usage, -1},
      {"compat level 11", [](auto& s) { s[0].compat_level = 11, s[0].version = 12; },
       incompatible_version("1.2"), -1},
      {"no last mark", [](auto& s) { s[2].end_record = 0; },
       p0 + p1 + opened(base + "2") + trying(base + "3") + open_failed, 70000},
      {"wrong number", [](auto& s) { s[1].piece_number = 7; }, p0 + p1 + wrong_number, 32768},
      {"wrong number and other version", [](auto& s) { s[1].piece_number = 7, s[1].version = 11; },
       p0 + p1 + wrong_number, 32768},
      {"other version", [](auto& s) { s[2].version = 11; },
       p0 + p1 + opened(base + "2") + other_version(base + "2"), 65537},
      // A piece of another cut: each of the fields every piece repeats, in a
      // middle piece and in the last one.
      {"another date in piece 1", [](auto& s) { s[1].file_date = pack_date(1994, 6, 2); },
       p0 + p1 + other_set(base + "1"), 32768},
      {"another time in piece 1", [](auto& s) { s[1].file_time = pack_time(12, 0, 2); },
       p0 + p1 + other_set(base + "1"), 32768},
      {"another name in piece 1", [](auto& s) { s[1].file_name = name_field("REPORT.DOX"); },
       p0 + p1 + other_set(base + "1"), 32768},
      {"another attribute word in piece 1", [](auto& s) { s[1].attributes = 0x21; },
       p0 + p1 + other_set(base + "1"), 32768},
      {"another date in the last piece", [](auto& s) { s[2].file_date = pack_date(1995, 6, 1); },
       p0 + p1 + opened(base + "2") + other_set(base + "2"), 65537},
      {"another time in the last piece", [](auto& s) { s[2].file_time = pack_time(13, 0, 0); },
       p0 + p1 + opened(base + "2") + other_set(base + "2"), 65537},
      {"another name in the last piece", [](auto& s) { s[2].file_name = name_field("REPORT"); },
       p0 + p1 + opened(base + "2") + other_set(base + "2"), 65537},
      {"another attribute word in the last piece", [](auto& s) { s[2].attributes = 0x22; },
       p0 + p1 + opened(base + "2") + other_set(base + "2"), 65537},
      // The version is checked first.
      {"another version and date", [](auto& s) { s[1].version = 11, s[1].file_date = 0; },
       p0 + p1 + other_version(base + "1"), 32768},
      {"length mark",
       [](auto& s) {
         s[1].length_mark = {0, 1, 1};
       },
       p0 + p1 + fatal_length, 65537},
      {"header cut", [](auto& s) { s[1].cut_at = 39; }, p0 + p1 + fatal_length, 32768},
      {"data cut", [](auto& s) { s[1].cut_at = 40 + 100; }, p0 + p1 + fatal_length, 32768},
      {"trailer cut", [](auto& s) { s[0].cut_at = 40 + 32768 + 9; }, p0 + fatal_length, 32768},
      {"negative length", [](auto& s) { s[1].data_length = -1; }, p0 + p1 + fatal_length, 32768},
      {"length of 2^30", [](auto& s) { s[1].data_length = 1 << 30; }, p0 + p1 + fatal_length,
       32768},
      {"data before the file", [](auto& s) { s[1].data_start = -40; }, p0 + p1 + fatal_length,
       32768},
      {"unsafe name", [](auto& s) { s[0].file_name = name_field("../EVIL"); }, unsafe_name, -1},
  };
}

// The names in `out`, sorted, and what REPORT.DOC there holds.
using LeftBehind = std::pair<std::vector<std::string>, std::optional<Bytes>>;

inline LeftBehind left_in(const std::filesystem::path& out) {
  LeftBehind left;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    left.first.push_back(entry.path().filename().string());
  std::sort(left.first.begin(), left.first.end());
  left.second = read_file(out / "REPORT.DOC");
  return left;
}

// What a restore of `broken` into an empty `out` must leave there.
inline LeftBehind expected_left(const BrokenSet& broken, const Bytes& original) {
  if (broken.left < 0) return {};
  return {{"REPORT.DOC"}, Bytes(original.begin(), original.begin() + broken.left)};
}

}  // namespace meldry::testing
