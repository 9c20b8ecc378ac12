// quarn's pass: cutting one file into a piece set that meldry joins, onto
// fixed media or disk after disk.
#pragma once

#include <cstdint>
#include <string>

#include "pieces/layout.h"
#include "pieces/naming.h"
#include "platform/platform.h"

namespace meldry {

// A piece file carries its header and trailer besides the data.
inline constexpr std::uint64_t piece_overhead = header_size + trailer_size;

struct SplitRequest {
  std::string input;             // the file to cut, as typed
  std::string output_directory;  // as typed; empty for the current directory
  std::uint64_t piece_size = 0;  // each piece file at most this, more than piece_overhead
  std::string name;              // the name to store (-n); empty: the input's own
  std::uint32_t volumes = 0;     // recovery volumes (-r), at most max_volumes
};

// The most recovery volumes a set may have.
inline constexpr std::uint32_t max_volumes = 256;

// The number of pieces a file of `length` bytes takes at `piece_size`: at
// least one, so an empty file gives one empty piece.
std::uint64_t pieces_needed(std::uint64_t length, std::uint64_t piece_size);

// The smallest piece size that cuts a file of `length` bytes into at most
// max_pieces pieces.
std::uint64_t smallest_piece_size(std::uint64_t length);

// Cuts the file and returns the exit status: 0 when every piece is written
// and in place, 1 otherwise, after a message. The input is only read. Refused
// before anything is written: an input that cannot be opened or described, a
// name that is no MS-DOS name, more than max_pieces pieces, an output
// directory that does not exist, a piece name that reaches the input, fixed
// media with too little room. Each piece is written aside and put on the
// disk before it takes its name; on a terminal the share written so far is
// shown while it is written. On removable media each piece takes its
// name on its disk, whose file system is flushed and let go before the next
// one; every piece after the first waits for a blank disk (Q or the end of
// input stops), a disk with too little room is asked for again, and a failure
// says which disks hold pieces. On fixed media the whole set is written aside
// and takes its names only once complete, removing an older set's pieces
// beyond it and its recovery files; a failure, a changed input or a stop
// asked (host.watch_for_stop) before then leaves every name as it was.
// With volumes the set also holds the volumes BASE.volFFF+CCC.par2, and on
// fixed media BASE.par2: PAR 2.0 files over the pieces by their names, each
// no larger than a piece may be, so that any `volumes` lost or damaged
// files of pieces and volumes can be rebuilt; the pieces are cut smaller
// where a volume would not fit otherwise, and the plan is shown. On
// removable media each volume takes a blank disk after the pieces'. Refused
// besides: a piece size too small for a volume to fit.
int split_file(Host& host, const SplitRequest& request);

}  // namespace meldry
