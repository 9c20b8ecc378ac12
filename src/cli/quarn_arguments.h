// Reading quarn's command line: its options, their values and its names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "split/split_pass.h"

namespace meldry {

struct QuarnCommand {
  bool help = false;
  bool version = false;
  // The refusal to print, followed by the usage, when the command line is
  // wrong; empty otherwise.
  std::string error;
  SplitRequest request;
};

// Options start with one of the host's switch characters and take their value
// joined ("-s720K") or as the next argument ("-s 720K"): -f FORMAT, -s SIZE,
// -n NAME (not empty), -r COUNT (0 to max_volumes), and -h, -? or --help for the help and --version
// for the version, the first of which wins over everything else. "--" ends the options: every
// argument after it is a name. Without -f or -s the pieces fill 1.44M disks. Exactly one or two
// names must remain.
QuarnCommand parse_quarn_arguments(std::span<const std::string> args,
                                   const HostConventions& conventions);

// A number of bytes, optionally followed by K or M (in any case) for 1024 or
// 1048576; nullopt for anything else or a size beyond 64 bits.
std::optional<std::uint64_t> parse_piece_size(std::string_view text);

}  // namespace meldry
