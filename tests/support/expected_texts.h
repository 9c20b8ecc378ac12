// What the program prints, as every test expects it, with '\n' for every line
// end: the one copy of the expected texts, written apart from the program's
// own (src/text/) so that a changed text there fails the tests.
#pragma once

#include <string>

// The tests in meldry::testing see the texts directly; others take them, and
// nothing else, with `using namespace testing::expected`.
namespace meldry::testing {
inline namespace expected {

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

// The entry's answers.
inline const std::string no_memory = "Not enough memory.  Aborted.\n";
inline std::string invalid_option(const std::string& option) {
  return "Invalid option: " + option + ".\n";
}
inline const std::string wrong_argument_count = "Invalid number of arguments.\n";
inline const std::string program_aborted = "Program aborted.\n";
inline const std::string test_passed = "Test passed.\n";
inline const std::string test_failed = "Test failed.\n";
// The answer to a piece name whose drive or directory does not exist, before
// the long help.
inline const std::string no_such_drive = "Invalid input drive specification.\n";

// The pass's refusals; the ones that name a usage problem are followed by the
// short usage.
inline const std::string first_missing =
    "Unable to open input file.  Aborted.\n"
    "REMEMBER:  the first quarn file must be in the input directory.\n";
inline std::string incompatible_version(const std::string& version) {
  return "Input file was created by an incompatible version of quarn (" + version +
         ").\nUnable to MELDRY it.  Aborting.\n";
}
inline const std::string unsafe_name =
    "Input file contains an invalid original file name.\nAborted.\n";
inline const std::string output_is_piece = "Output file is one of the quarn files.\nAborted.\n";
inline const std::string output_failed = "Unable to open output file.  Check destination disk.\n";

// Each piece: opened, missing, misnumbered, of another version or another
// set, or failing its checksum.
inline std::string trying(const std::string& path) { return "Trying to open " + path + " ..."; }
inline std::string opened(const std::string& path) { return trying(path) + "Succeeded\n"; }
inline const std::string open_failed = "Open failed!\nAborting.\n";
inline const std::string wrong_number = "Input file contains incorrect quarn number.\nAborted.\n";
inline std::string other_version(const std::string& path) {
  return "Quarn file " + path +
         " was created with a different version.\nCheck quarn files for corruption.  Aborting.\n";
}
inline std::string other_set(const std::string& path) {
  return "Quarn file " + path +
         " belongs to another set.\nCheck quarn files for corruption.  Aborting.\n";
}
inline std::string crc_failed(const std::string& path) {
  return "WARNING:  file " + path + " fails CRC check.\n";
}

// The fatal transfer errors, each with the closing line.
inline const std::string program_aborting = "Program aborting.\n";
inline const std::string fatal_read =
    "Unable to read data from file. Check disk before continuing.\n" + program_aborting;
inline const std::string fatal_write =
    "Unable to write data to output file.  Check disk before continuing.\n" + program_aborting;
inline const std::string fatal_length = "File has incorrect length.\n" + program_aborting;

// The disk prompts on removable media, without the line end that follows a
// key, and what a quit at one of them prints.
inline std::string prompt_next(const std::string& piece) {
  return "Insert disk containing " + piece + " and press RETURN.";
}
inline std::string prompt_open_failed(const std::string& piece) {
  return "Open failed!\nPlease insert the disk containing " + piece +
         " and press RETURN, or Q to quit.";
}
inline std::string prompt_wrong_number(const std::string& piece) {
  return "Input file contains incorrect quarn number.\nInsert disk containing " + piece +
         " with correct internal quarn number\nand press RETURN, or press Q to quit.";
}
inline std::string prompt_other_set(const std::string& piece) {
  return "Quarn file " + piece + " belongs to another set.\nInsert disk containing " + piece +
         " of this set\nand press RETURN, or press Q to quit.";
}
inline const std::string closing = "\nClosing output file and aborting.\n";

}  // namespace expected
}  // namespace meldry::testing
