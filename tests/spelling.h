// How a user of one kind of host types a command line, for the end-to-end
// cases every host shares: each runs once in each spelling the build's host
// takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/conventions.h"
#include "platform/platform.h"
#include "support/stored_names.h"

namespace meldry::testing {

// How a user of one kind of host types a command line, and how the program
// answers there.
struct Spelling {
  const char* name;
  char switch_char;                // starts an option
  char separator;                  // between the parts of a path
  const char* line_end;            // ends each line the program prints
  bool drive_letters;              // a path may start with a drive, "C:in\REPORT.0"
  const char* StoredName::*saved;  // the name this host saves for a stored one
};

inline void PrintTo(const Spelling& spelling, std::ostream* os) { *os << spelling.name; }

inline constexpr Spelling spellings[] = {
    {"Posix", '-', '/', "\n", false, &StoredName::posix},
    {"Dos", '/', '\\', "\r\n", true, &StoredName::windows},
};

// The spellings this build's host takes: one, as its options and paths are
// spelt.
inline std::vector<Spelling> spellings_of_this_host() {
  const auto host = make_host();  // the conventions point into it
  const HostConventions conventions = host->conventions();
  std::vector<Spelling> taken;
  for (const Spelling& spelling : spellings)
    if (conventions.switch_chars.find(spelling.switch_char) != std::string_view::npos &&
        conventions.separator == spelling.separator)
      taken.push_back(spelling);
  return taken;
}

// A case run in each spelling of spellings_of_this_host, with the means to
// type its command lines and to expect what the program prints.
class SpeltCase : public ::testing::WithParamInterface<Spelling> {
 protected:
  // `path`, '/' between its parts, as typed here.
  std::string typed(std::string path) const {
    std::replace(path.begin(), path.end(), '/', spelling.separator);
    return path;
  }
  std::string option(const std::string& letters) const { return spelling.switch_char + letters; }
  // `text`, '\n' at each line end, as the program prints it here.
  std::string shown(const std::string& text) const {
    std::string result;
    for (const char c : text) {
      if (c == '\n')
        result += spelling.line_end;
      else
        result += c;
    }
    return result;
  }

  const Spelling& spelling = GetParam();
};

}  // namespace meldry::testing
