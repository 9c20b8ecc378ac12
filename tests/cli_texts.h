// What the program prints, as the end-to-end tests expect it, with '\n' for
// every line end.
#pragma once

#include <string>

namespace meldry::testing {

inline const std::string banner =
    "MELDRY  1.0  (c) 2026 The meldry developers (MIT)  -- recreates the original\n"
    "                      file from its QUARN files\n"
    "\n";
inline const std::string short_usage =
    "Usage is:  meldry [-oh?] [d:path]filename outputpath\n"
    "\n"
    "Enter meldry -h or meldry -? for more help.\n";
inline const std::string long_help =
    "Usage is:  meldry [-/soh?] [d:path]quarnname d:outputpath\n"
    "\n"
    "Options :\n"
    "   -t        Tests the QUARN file for integrity.\n"
    "   -? or -h  This help.\n"
    "The path and filename should point the first quarn file, and\n"
    "the rest of the files should be in the same directory.\n"
    "The output path should include both the drive and path name\n"
    "for the recreated output file.\n"
    "\n"
    "meldry (c) 2026 The meldry developers, under the MIT license: free\n"
    "to use, copy, change and pass on, also for a fee, if this notice and\n"
    "the license go with it.  It comes with no warranty.\n";
// The answer to a piece name whose drive or directory does not exist, before
// the long help.
inline const std::string no_such_drive = "Invalid input drive specification.\n";

inline std::string trying(const std::string& path) { return "Trying to open " + path + " ..."; }
inline std::string opened(const std::string& path) { return trying(path) + "Succeeded\n"; }

}  // namespace meldry::testing
