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
    checked,       // a test has said all it found and the pass reads nothing more: a
                   // rebuild too large for memory was worked out and its every slice
                   // matched its hashes, nothing kept; or, on removable media, the
                   // damage was checked whether it can be rebuilt or not
    unrepairable,  // damage was found that cannot be rebuilt; the lines said why
  } kind = none;
  // The rebuilt pieces by the path the pass opens them under, whole and
  // matching the recovery data's hashes.
  std::map<std::string, RebuiltPiece> pieces;
  // The file that holds them when they are too large for memory: hidden, in
  // the output directory, removed by release.
  std::unique_ptr<Output> aside;
  std::string aside_path;  // where it lies
  // On removable media, the pieces the pass reads from their disks again,
  // by path, each with its file in `set`: a disk brought then may not be
  // the one checked.
  std::shared_ptr<const RecoverySet> set;
  std::map<std::string, std::size_t> read_again;

  Repair() = default;
  Repair(Repair&&) = default;
  Repair& operator=(Repair&&) = default;
  ~Repair() { release(); }
  // Closes the rebuilt pieces and removes the file aside. False when it
  // stays on the disk.
  bool release();
  // False when `path` is in read_again and its file, read through `host`
  // now, is not whole by the recovery data: missing, of another length, or
  // with a slice that does not match. True for any other path.
  bool matches_recovery(Host& host, const std::string& path) const;
};

// Looks for BASE.par2 and BASE.vol*.par2 in the pieces' directory (any
// case), reads them, checks every file of their recovery set and, when
// some are not whole, rebuilds them: in memory when they fit
// rebuild_memory_limit; else, in a restore, into a hidden file aside in the
// output directory (never the pieces' own files; not at all on a host that
// cannot read back what it writes), and in a test nowhere,
// each rebuilt slice only checked against its hashes, so that a test says
// truly whether a restore would succeed and writes nothing. Prints what it
// found and did (in a restore, each piece it rebuilt; in a test, that a
// restore can rebuild them). The medium is asked through input_medium, so a
// run that classified it already asks no more.
//
// On removable media the recovery files on the disk in the drive are read,
// then those on every other disk the user brings until Q; then every file of
// the set is asked for once (unless it lies in the drive already) and
// checked, each good slice added into running sums (RunningRebuild), so
// that the damaged pieces are rebuilt in memory without a disk asked for
// again; whatever lies in the drive after the key counts. When the pass is
// to follow, it is set to ask for each disk (removable_input), the disks
// it reads are listed, and piece 0's disk is asked for. Rebuilt pieces are
// read without a disk.
// Never fails: what it cannot do is its kind.
Repair repair_from_recovery_data(RunState& state, Host& host, PassMode mode);

}  // namespace meldry
