// The ways of breaking a three-piece set that stop a run, with what the
// program prints for each, for the end-to-end tests of every host.
#pragma once

#include <string>
#include <vector>

#include "cli_texts.h"
#include "support/piece_writer.h"

namespace meldry::testing {

// Each case spoils the three-piece set one way; the run stops with the message.
struct BrokenSet {
  const char* what;
  void (*spoil)(std::vector<PieceSpec>&);
  std::string out;  // after the banner, with '\n' line ends
};

// The cases for a set whose piece base is typed as `base` ("in/REPORT.").
inline std::vector<BrokenSet> broken_sets(const std::string& base) {
  const std::string p0 = opened(base + "0");
  const std::string p1 = opened(base + "1");
  const std::string fatal3 = "File has incorrect length.\nProgram aborting.\n";
  return {
      {"no piece 0", [](auto& s) { s.clear(); },
       "Unable to open input file.  Aborted.\n"
       "REMEMBER:  the first quarn file must be in the input directory.\n" +
           short_usage},
      {"compat level 11", [](auto& s) { s[0].compat_level = 11, s[0].version = 12; },
       "Input file was created by an incompatible version of quarn (1.2).\n"
       "Unable to MELDRY it.  Aborting.\n"},
      {"no last mark", [](auto& s) { s[2].end_record = 0; },
       p0 + p1 + opened(base + "2") + trying(base + "3") + "Open failed!\nAborting.\n"},
      {"wrong number", [](auto& s) { s[1].piece_number = 7; },
       p0 + p1 + "Input file contains incorrect quarn number.\nAborted.\n"},
      {"wrong number and other version", [](auto& s) { s[1].piece_number = 7, s[1].version = 11; },
       p0 + p1 + "Input file contains incorrect quarn number.\nAborted.\n"},
      {"other version", [](auto& s) { s[2].version = 11; },
       p0 + p1 + opened(base + "2") + "Quarn file " + base +
           "2 was created with a different version.\n"
           "Check quarn files for corruption.  Aborting.\n"},
      {"length mark",
       [](auto& s) {
         s[1].length_mark = {0, 1, 1};
       },
       p0 + p1 + fatal3},
      {"header cut", [](auto& s) { s[1].cut_at = 39; }, p0 + p1 + fatal3},
      {"data cut", [](auto& s) { s[1].cut_at = 40 + 100; }, p0 + p1 + fatal3},
      {"trailer cut", [](auto& s) { s[0].cut_at = 40 + 32768 + 9; }, p0 + fatal3},
      {"negative length", [](auto& s) { s[1].data_length = -1; }, p0 + p1 + fatal3},
      {"length of 2^30", [](auto& s) { s[1].data_length = 1 << 30; }, p0 + p1 + fatal3},
      {"data before the file", [](auto& s) { s[1].data_start = -40; }, p0 + p1 + fatal3},
      {"unsafe name", [](auto& s) { s[0].file_name = name_field("../EVIL"); },
       "Input file contains an invalid original file name.\nAborted.\n"},
  };
}

}  // namespace meldry::testing
