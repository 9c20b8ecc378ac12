// What a pass is asked to do and how it ends.
#pragma once

namespace meldry {

enum class PassMode {
  restore,  // recreate the original file
  test,     // read and check every piece, write nothing
};

enum class PassStatus {
  success,  // every piece up to the last was handled and passed its checksum
  failure,  // the pass gave up, or a piece failed its checksum; the run ends with status 1
  ended,    // a fatal transfer error was reported: the run ends with status 1 at once
};

}  // namespace meldry
