// Every fixed text quarn prints, in one place. "%s" and "%d" mark where a
// path, a name or a number goes; text::format fills them in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace meldry::text::split {

// A count and its unit, in the singular for one: "1 piece", "4 pieces".
inline std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so zero reads "0 pieces". The chosen view is turned into a
  // std::string first because operator+ does not join a std::string and a std::string_view before
  // C++26.
  return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}
// The unit names come in pairs for counted, singular first. Swapping a pair would still compile
// and print "1 bytes" and "4 byte".
inline constexpr std::string_view byte_unit = "byte";
inline constexpr std::string_view bytes_unit = "bytes";
inline constexpr std::string_view piece_unit = "piece";
inline constexpr std::string_view pieces_unit = "pieces";
inline constexpr std::string_view volume_unit = "recovery volume";
inline constexpr std::string_view volumes_unit = "recovery volumes";

inline constexpr std::string_view banner =
    "QUARN  1.0  (c) 2026 The meldry developers (MIT)  -- cuts a file into QUARN\n"
    "                     files that meldry joins\n"
    "\n";

inline constexpr std::string_view usage =
    "Usage is:  quarn [-f FORMAT | -s SIZE] [-n NAME] [-r COUNT] [--] file [output-directory]\n\n";
// The formats and the range 0 to 256 are written out again in unknown_format and invalid_volumes,
// and nothing ties the copies together, so a change to one has to be made in the others too.
inline constexpr std::string_view help =
    "Options :\n"
    "   -f FORMAT  Pieces that fill a floppy disk of this format: 360K, 720K,\n"
    "              1.2M, 1.44M (the default) or 2.88M.\n"
    "   -s SIZE    Pieces of at most SIZE bytes, header included; K or M\n"
    "              after the number counts 1024 or 1048576 bytes.\n"
    "   -n NAME    The MS-DOS name (8.3) the file is stored under.\n"
    "   -r COUNT   COUNT recovery volumes (0 to 256) beside the pieces, so that\n"
    "              any COUNT of the set's disks may be lost.\n"
    "   -? or -h   This help (also --help).\n"
    "   --version  The version and the license.\n"
    "   --         What follows is a name, even when it starts with -.\n"
    "The pieces NAME.0, NAME.1, ... are written to the output directory,\n"
    "the current one by default, with -r also NAME.par2 and the volumes\n"
    "NAME.volFFF+CCC.par2.  On removable media quarn asks for a\n"
    "blank disk before each piece after the first.\n";
inline constexpr std::string_view more_help = "Enter quarn -h or quarn -? for more help.\n";
inline constexpr std::string_view version =
    "quarn 1.0, the splitter of meldry 1.0\n"
    "(c) 2026 The meldry developers.  MIT license: see the LICENSE file.\n";

// The command line.
inline constexpr std::string_view invalid_option = "Invalid option: %s.\n";
inline constexpr std::string_view option_needs_value = "Option %s needs a value.\n";
inline constexpr std::string_view name_option_empty = "Option %s needs a name that is not empty.\n";
inline constexpr std::string_view size_and_format = "Give either -f or -s, not both.\n";
inline constexpr std::string_view unknown_format =
    "Unknown disk format: %s.  Formats are 360K, 720K, 1.2M, 1.44M and 2.88M.\n";
inline constexpr std::string_view invalid_size =
    "Invalid piece size: %s.  Give a number of bytes, with K or M after it if you like.\n";
// The minimum is the sum in the second line, 40 + 10 + 1 = 51. At 50 bytes the header and trailer
// use up the piece and 50 - 40 - 10 leaves 0 for data.
inline constexpr std::string_view size_too_small =
    "A piece of %s holds no data: a piece needs at least 51 bytes\n"
    "(40 of header, 10 of trailer and one of data).\n";
inline constexpr std::string_view invalid_volumes =
    "Invalid number of recovery volumes: %s.  Give a number from 0 to 256.\n";
inline constexpr std::string_view wrong_argument_count = "Invalid number of arguments.\n";
inline constexpr std::string_view program_aborted = "Program aborted.\n";

// The stored name; each reason completes name_refused.
inline constexpr std::string_view name_refused =
    "The name %s cannot be an MS-DOS name: %s.\n"
    "Give the name to store with -n, for example -n %s.\n";
// This and the reasons after it start in mid-sentence and have no full stop, because name_refused
// puts ": " before the reason and ".\n" after it. The reason goes in its second place, between the
// refused name and the name suggested for -n.
inline constexpr std::string_view name_empty = "it is empty";
inline constexpr std::string_view name_no_base = "MS-DOS needs a name before the dot";
inline constexpr std::string_view name_too_long =
    "at most 8 characters before the dot and 3 after it";
inline constexpr std::string_view name_two_dots = "it has more than one dot";
inline constexpr std::string_view name_space = "it contains a space";
// This reason and name_missing_character have a place of their own, for the character. It has to
// be filled before the reason goes into name_refused, whose own places are for other values.
inline constexpr std::string_view name_refused_character = "MS-DOS refuses the character %s";
inline constexpr std::string_view name_missing_character = "the DOS code page has no %s";
inline constexpr std::string_view name_device = "MS-DOS takes it for a device";
inline constexpr std::string_view name_not_utf8 = "it is not valid UTF-8";

// Before the first piece.
inline constexpr std::string_view input_failed = "Unable to open input file %s: %s.  Aborted.\n";
// The input reasons fill the second place of input_failed, which adds the full stop and
// "Aborted.", as in "Unable to open input file A.DOC: there is no such file.  Aborted."
inline constexpr std::string_view input_missing = "there is no such file";
inline constexpr std::string_view input_not_a_directory = "a part of its path is no directory";
inline constexpr std::string_view input_no_permission = "you may not read it";
inline constexpr std::string_view input_directory = "it is a directory";
inline constexpr std::string_view input_not_regular = "it is a device, a FIFO or a socket";
inline constexpr std::string_view input_other = "the system refused to open it";
inline constexpr std::string_view input_facts_failed =
    "Unable to read the size and date of %s.  Aborted.\n";
inline constexpr std::string_view file_too_large =
    "%s is too large for one set: 256 pieces carry at most %s.\n";
// Five values go in, in this order: the file, the number of pieces, the piece size asked for, then
// the smallest workable size twice. That size must be a bare number both times, since "bytes"
// already follows the first and the second is typed after -s; text from counted would give "bytes
// bytes".
inline constexpr std::string_view too_many_pieces =
    "%s would need %d pieces of %s; a set has at most 256.\n"
    "The smallest piece size that works is %s bytes: give -s %s or more.\n";
inline constexpr std::string_view output_is_input =
    "Piece %s would replace the input file.  Aborted.\n";
inline constexpr std::string_view invalid_output =
    "Output directory %s does not exist.  Aborted.\n";
// Neither amount has a unit in the text, so each value must bring its own, as counted gives it:
// "has 512 bytes free".
inline constexpr std::string_view not_enough_room =
    "The output directory has %s free; the pieces need %s.  Aborted.\n";
// The first amount is data alone, the second the whole piece. With 40 bytes of header and 10 of
// trailer, 32768 bytes of data make a piece of 32818.
inline constexpr std::string_view size_capped =
    "A piece carries at most %s of data: each piece is at most %s.\n";
// An MS-DOS date keeps the year as an offset from 1980 in seven bits, so 1980 is offset 0 and
// nothing earlier can be expressed.
inline constexpr std::string_view date_before_1980 =
    "%s was last changed before 1980, which MS-DOS cannot store: its date is\n"
    "stored as 1 January 1980, 00:00:00.\n";
// The largest seven-bit offset is 127, and 1980 + 127 = 2107. MS-DOS times count seconds in steps
// of two, which is why the last moment is 23:59:58 and not 23:59:59.
inline constexpr std::string_view date_after_2107 =
    "%s was last changed after 2107, which MS-DOS cannot store: its date is\n"
    "stored as 31 December 2107, 23:59:58.\n";
// The size and the number of pieces need their units in the values: "Cutting a.doc (70000 bytes)
// into 3 pieces stored as A.DOC."
inline constexpr std::string_view splitting = "Cutting %s (%s) into %s stored as %s.\n";
// The wording for a single volume, which takes two values where volume_plan takes a third, the
// number of disks. Through volume_plan it would read "any 1 disks".
inline constexpr std::string_view volume_plan_one = "%s and %s: any one disk may be lost.\n";
inline constexpr std::string_view volume_plan = "%s and %s: any %d disks may be lost.\n";
inline constexpr std::string_view pieces_made_smaller =
    "Each piece carries %s of data, so that a recovery volume fits on a disk like a piece.\n";
inline constexpr std::string_view no_room_for_volume =
    "A recovery volume cannot fit in %s beside the packets that describe the set:\n"
    "give a larger piece size.  Aborted.\n";

// Each piece.
inline constexpr std::string_view writing = "Writing %s ...";
// The text in writing has no line end, so this word lands on the same line and closes it.
inline constexpr std::string_view written = "Done\n";
// On a terminal only: the share of the piece written, four characters wide
// after "Writing ...", stepped back over and finally wiped before "Done".
inline constexpr std::string_view progress_back = "\b\b\b\b";
// A backspace moves the cursor without erasing. The first four go back to the start of the share,
// the spaces blank it, and the last four return there so that "Done" starts in its place.
inline constexpr std::string_view progress_wipe = "\b\b\b\b    \b\b\b\b";
// No line end follows, so the answer is typed on the prompt's own line.
inline constexpr std::string_view prompt_blank_disk =
    "Insert a blank disk for %s and press RETURN, or Q to quit.";
inline constexpr std::string_view prompt_disk_full =
    "The disk has %s free; %s needs %s.\n"
    "Insert another disk and press RETURN, or Q to quit.";
// The leading line end leaves the line where a prompt is still waiting; without it the message
// would run on from the prompt.
inline constexpr std::string_view no_key =
    "\nNo key can be read to go on with the next disk.  Aborted.\n";
inline constexpr std::string_view quit = "\nAborted at your request.\n";
// This and the failure texts after it start with a line end because "Writing %s ..." leaves its
// line open.
inline constexpr std::string_view create_failed =
    "\nUnable to create %s.  Check the destination disk.\n";
inline constexpr std::string_view read_failed = "\nUnable to read data from %s.  Check the disk.\n";
inline constexpr std::string_view input_changed =
    "\n%s changed while it was cut.  Try again once nothing writes to it.\n";
inline constexpr std::string_view write_failed =
    "\nUnable to write data to %s.  Check the destination disk.\n";
inline constexpr std::string_view place_refused =
    "\n%s already exists and may not be replaced.  Check the destination disk.\n";

// The end.
inline constexpr std::string_view finished = "The %d pieces of %s are written.\n";
// The count is part of the text, so the file name is the only value. Giving it the two values of
// finished would print the number where the name belongs.
inline constexpr std::string_view finished_one = "The 1 piece of %s is written.\n";
inline constexpr std::string_view finished_volumes = "The recovery data is in %s and %s.\n";
inline constexpr std::string_view finished_volumes_on_disks = "The recovery data is in %s.\n";
inline constexpr std::string_view volumes_disk_first =
    "To rebuild lost pieces, start meldry with the disk of %s in the drive.\n";
inline constexpr std::string_view nothing_left = "No piece of the set is left behind.  Aborted.\n";
inline constexpr std::string_view stopped = "\nStopped at a signal.\n";
inline constexpr std::string_view older_set_kept =
    "The pieces that were there before are as they were.\n";
// The two literals join into one line of output, so the two spaces at the end of the first are
// what separates the sentences.
inline constexpr std::string_view older_set_lost =
    "Pieces of the set that was there before were replaced: that set is incomplete.  "
    "Aborted.\n";
inline constexpr std::string_view names_not_on_disk =
    "The pieces of the new set have their names but may not be on the disk.  Aborted.\n";
inline constexpr std::string_view left_behind =
    "Unable to remove %s: the set there is incomplete.  Aborted.\n";
inline constexpr std::string_view disk_holds = "Disk %d holds %s.\n";
inline constexpr std::string_view set_incomplete =
    "The set on these disks is incomplete: run quarn again for the whole file.\n";

}  // namespace meldry::text::split
