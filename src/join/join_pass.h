// The one pass over a piece set that recreates or tests the original file.
#pragma once

#include "join/pass_status.h"
#include "join/run_state.h"
#include "platform/platform.h"

namespace meldry {

// Reads piece 0, 1, 2, ... of the set named by state.piece_base until the one
// marked last, checking each piece's number, version, set (the name,
// attributes, time and date piece 0 stores) and checksum, and in restore mode
// writes their data to state.output_directory plus piece 0's file name, which
// gets the set's attributes, date and time at the end.
// Every message goes through host.print. Expects prepare_paths to have run,
// state.copy_buffer to hold copy_buffer_size bytes and removable_input to be
// final. A set state.observer hears each piece's state as the pass reaches it.
//
// Returns failure, the message printed, when piece 0 cannot be opened, is of
// an incompatible version or names an unsafe file; when the output cannot be
// created, or is one of the pieces; when a piece cannot be opened or carries
// the wrong number or belongs to another set (or, on removable media, the
// user quits at a prompt); when a version differs from piece 0's; when, at the end, the name of the output
// has come to reach a piece or to hold what must not be replaced; and, after
// placing the file, when any piece failed its checksum. Returns ended after
// fatal_transfer_error: a failed read (1), a failed write, close or rename of
// the output (2), or a piece shorter than it says or with impossible lengths
// (3). The output is written aside and takes its name whole at the end, on
// the disk before success is returned; a pass that fails leaves a file that
// held the name as it was, and gives a free name the data written so far. A
// pass whose checksum failed gives the finished file a free name only.
//
// When recovery data lies beside the pieces (see join/repair.h), every piece
// is first checked against it: a lost or damaged piece is rebuilt in memory
// (or a file aside) and read from there, on removable media with no disk
// asked for it. A restore whose damage cannot be rebuilt is not begun
// and fails; a test of a set with any damage fails, rebuilt or not.
PassStatus join_pieces(RunState& state, Host& host, PassMode mode);

}  // namespace meldry
