// The step before the pass that checks the pieces against the recovery data
// found beside them and rebuilds the ones that are lost or damaged.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "join/pass_status.h"
#include "join/run_state.h"
#include "output/output.h"
#include "platform/platform.h"
#include "recovery/rebuilt_host.h"

namespace meldry {

struct Repair {
  enum Kind {
    none,          // no recovery data, or none usable: the pass runs as without it
    whole,         // every piece matches the recovery data as it lies
    rebuilt,       // damage was found and every damaged piece is in `pieces`
    checked,       // a test's rebuild, too large for memory, was worked out and its
                   // every slice matched its hashes; nothing was kept
    unrepairable,  // damage was found that cannot be rebuilt; the lines said why
  } kind = none;
  // The rebuilt pieces by the path the pass opens them under, whole and
  // matching the recovery data's hashes.
  std::map<std::string, RebuiltPiece> pieces;
  // The file that holds them when they are too large for memory: hidden, in
  // the output directory, removed by release.
  std::unique_ptr<Output> aside;
  std::string aside_path;  // where it lies

  Repair() = default;
  Repair(Repair&&) = default;
  Repair& operator=(Repair&&) = default;
  ~Repair() { release(); }
  // Closes the rebuilt pieces and removes the file aside. False when it
  // stays on the disk.
  bool release();
};

// Looks for BASE.par2 and BASE.vol*.par2 in the pieces' directory (any
// case), reads them, checks every file of their recovery set and, when
// some are not whole, rebuilds them: in memory when they fit
// rebuild_memory_limit; else, in a restore, into a hidden file aside in the
// output directory (never the pieces' own files), and in a test nowhere,
// each rebuilt slice only checked against its hashes, so that a test says
// truly whether a restore would succeed and writes nothing. Prints what it
// found and did (in a restore, each piece it rebuilt; in a test, that a
// restore can rebuild them). Pieces on removable media are not checked
// here: they are read one disk at a time by the pass; the medium is asked
// through input_medium, so a run that classified it already asks no more.
// Never fails: what it cannot do is its kind.
Repair repair_from_recovery_data(RunState& state, Host& host, PassMode mode);

}  // namespace meldry
