// Every fixed text the program prints, in one place. "%s" and "%d" mark where
// a path, a name or a number goes; format() fills them in order.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace meldry::text {

// Holds the console wording as string views over literals, which live as long as the program, so a
// view can be kept or printed at any time. Texts without placeholders can go straight to
// Host::print, as help.cc does; the others need format() first, which checks neither the kind nor
// the number of its values. So the order of the marks in a text fixes the order of the values at
// the call, and a text's final line end, or the lack of one, decides where the next text starts.
inline constexpr std::string_view banner =
    "MELDRY  1.0  (c) 2026 The meldry developers (MIT)  -- recreates the original\n"
    "                      file from its QUARN files\n"
    "\n";

inline constexpr std::string_view short_usage_1 =
    "Usage is:  meldry [-oh?] [d:path]filename outputpath\n\n";
inline constexpr std::string_view short_usage_2 = "Enter meldry -h or meldry -? for more help.\n";

// print_long_help prints the five parts in number order and adds nothing between them, so the
// blank lines come from the texts: the double line end here and the leading one in long_help_5. A
// sixth part would also need an entry in that function's list.
inline constexpr std::string_view long_help_1 =
    "Usage is:  meldry [-/soh?] [d:path]quarnname d:outputpath\n\n";
inline constexpr std::string_view long_help_2 =
    "Options :\n"
    "   -t        Tests the QUARN file for integrity.\n"
    "   -? or -h  This help.\n";
inline constexpr std::string_view long_help_3 =
    "The path and filename should point the first quarn file, and\n"
    "the rest of the files should be in the same directory.\n";
inline constexpr std::string_view long_help_4 =
    "The output path should include both the drive and path name\n"
    "for the recreated output file.\n";
inline constexpr std::string_view long_help_5 =
    "\n"
    "meldry (c) 2026 The meldry developers, under the MIT license: free\n"
    "to use, copy, change and pass on, also for a fee, if this notice and\n"
    "the license go with it.  It comes with no warranty.\n";

// The entry.
inline constexpr std::string_view no_memory = "Not enough memory.  Aborted.\n";
inline constexpr std::string_view invalid_option = "Invalid option: %s.\n";
inline constexpr std::string_view wrong_argument_count = "Invalid number of arguments.\n";
inline constexpr std::string_view program_aborted = "Program aborted.\n";
inline constexpr std::string_view test_failed = "Test failed.\n";
inline constexpr std::string_view test_passed = "Test passed.\n";

// The join pass.
inline constexpr std::string_view first_piece_missing =
    "Unable to open input file.  Aborted.\n"
    "REMEMBER:  the first quarn file must be in the input directory.\n";
inline constexpr std::string_view incompatible_version =
    "Input file was created by an incompatible version of quarn (%s).\n"
    "Unable to MELDRY it.  Aborting.\n";
inline constexpr std::string_view unsafe_file_name =
    "Input file contains an invalid original file name.\n"
    "Aborted.\n";
inline constexpr std::string_view output_is_piece =
    "Output file is one of the quarn files.\n"
    "Aborted.\n";
inline constexpr std::string_view output_failed =
    "Unable to open output file.  Check destination disk.\n";
// Left without a line end so that the outcome can land on the same line: open_succeeded,
// open_failed or prompt_open_failed then finishes it, as in "Trying to open DATA.2 ...Succeeded".
inline constexpr std::string_view trying_to_open = "Trying to open %s ...";
inline constexpr std::string_view open_succeeded = "Succeeded\n";
inline constexpr std::string_view open_failed = "Open failed!\nAborting.\n";
inline constexpr std::string_view wrong_piece_number =
    "Input file contains incorrect quarn number.\nAborted.\n";
inline constexpr std::string_view different_version =
    "Quarn file %s was created with a different version.\n"
    "Check quarn files for corruption.  Aborting.\n";
inline constexpr std::string_view other_set =
    "Quarn file %s belongs to another set.\n"
    "Check quarn files for corruption.  Aborting.\n";
inline constexpr std::string_view crc_failed = "WARNING:  file %s fails CRC check.\n";

// Fatal transfer errors, by code 1 to 3, then the closing line.
inline constexpr std::string_view read_failed =
    "Unable to read data from file. Check disk before continuing.\n";
inline constexpr std::string_view write_failed =
    "Unable to write data to output file.  Check disk before continuing.\n";
inline constexpr std::string_view incorrect_length = "File has incorrect length.\n";
inline constexpr std::string_view program_aborting = "Program aborting.\n";

// The input drive and the disk prompts.
inline constexpr std::string_view invalid_drive = "Invalid input drive specification.\n";
// The prompts stop without a line end, so the cursor waits behind the question; ask_for_disk adds
// line_end once a key goes on.
inline constexpr std::string_view prompt_open_failed =
    "Open failed!\nPlease insert the disk containing %s and press RETURN, or Q to quit.";
inline constexpr std::string_view prompt_wrong_number =
    "Input file contains incorrect quarn number.\n"
    "Insert disk containing %s with correct internal quarn number\n"
    "and press RETURN, or press Q to quit.";
// Has two marks, and format() does not reuse a value: a name meant for both must be passed twice,
// or the second "%s" is printed as it stands.
inline constexpr std::string_view prompt_other_set =
    "Quarn file %s belongs to another set.\n"
    "Insert disk containing %s of this set\n"
    "and press RETURN, or press Q to quit.";
// The marks touch, so the two values join without a gap: {"DATA.", "2"} gives "Insert disk
// containing DATA.2 and press RETURN." The number must already be text, since "%d" takes a string
// just as "%s" does.
inline constexpr std::string_view prompt_next_disk =
    "Insert disk containing %s%d and press RETURN.";
// Starts with a line end because ask_for_disk prints none on quit or ended input, which leaves the
// prompt's line open.
inline constexpr std::string_view closing_and_aborting = "\nClosing output file and aborting.\n";
inline constexpr std::string_view line_end = "\n";

// The recovery data beside the pieces (BASE.par2, BASE.vol*.par2).
inline constexpr std::string_view recovery_found =
    "Checking the quarn files against the recovery data in %s ...\n";
inline constexpr std::string_view recovery_unusable =
    "The recovery data in %s holds no usable recovery set; it is not used.\n";
inline constexpr std::string_view recovery_all_whole = "Every file matches the recovery data.\n";
inline constexpr std::string_view recovery_missing = "  %s is missing.\n";
// Values go in as name, slices that fail, slices in all: {"DATA.2", "3", "20"} gives "DATA.2 is
// damaged: 3 of 20 slices do not match". The plural would read wrongly for a file of one slice,
// hence the next text.
inline constexpr std::string_view recovery_damaged =
    "  %s is damaged: %d of %d slices do not match the recovery data.\n";
inline constexpr std::string_view recovery_damaged_only_slice =
    "  %s is damaged: its one slice does not match the recovery data.\n";
inline constexpr std::string_view recovery_wrong_length =
    "  %s is damaged: its length does not match the recovery data.\n";
inline constexpr std::string_view cannot_rebuild_too_few =
    "Unable to rebuild: %d slices are lost and the recovery data holds %d.\n";
// Too few means fewer held than lost, so with one lost the number held can only be 0; that is why
// this text needs no marks and can say "none".
inline constexpr std::string_view cannot_rebuild_one_lost =
    "Unable to rebuild: 1 slice is lost and the recovery data holds none.\n";
// Differs from cannot_rebuild_too_few: the count can suffice while the equations of the slices at
// hand still have no unique solution.
inline constexpr std::string_view cannot_rebuild_unsolvable =
    "Unable to rebuild: the recovery slices found cannot solve for the lost ones.\n";
inline constexpr std::string_view cannot_rebuild_too_large =
    "Unable to rebuild: the damaged files hold too many slices to rebuild at once.\n";
inline constexpr std::string_view cannot_rebuild_aside =
    "Unable to rebuild: the rebuilt files cannot be kept aside in %s.\n";
inline constexpr std::string_view rebuilt_not_removed =
    "The rebuilt files kept aside as %s could not be removed.\n";
inline constexpr std::string_view cannot_rebuild_read =
    "Unable to rebuild: a file could not be read again.\n";
inline constexpr std::string_view cannot_rebuild_mismatch =
    "Unable to rebuild: the rebuilt data does not match its checksums.\n";
inline constexpr std::string_view rebuild_aborting =
    "Check quarn files and recovery files for corruption.  Aborting.\n";
inline constexpr std::string_view rebuilt_piece = "Rebuilt %s from the recovery data.\n";
// The number used comes before the number found: {"2", "5"} gives "Used 2 of the 5". One used out
// of several still reads correctly here; one found does not, so it has its own text.
inline constexpr std::string_view recovery_used = "Used %d of the %d recovery slices found.\n";
inline constexpr std::string_view recovery_used_only_slice = "Used the one recovery slice found.\n";
inline constexpr std::string_view can_rebuild =
    "The recovery data can rebuild every damaged file; a restore will do so.\n";
// The repair of pieces on removable media.
inline constexpr std::string_view prompt_recovery_disk =
    "Insert another disk with recovery files of this set and press RETURN, or Q if there is "
    "none.";
inline constexpr std::string_view no_recovery_on_disk =
    "No other recovery files of this set are on this disk.\n";
// A single mark takes the whole list, since format() fills each mark with one value; the disks
// must be joined into one string first.
inline constexpr std::string_view disks_again = "Each of these disks is asked for once more: %s.\n";

// `pattern` with each "%s" or "%d" replaced by the next of `values`.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace meldry::text
