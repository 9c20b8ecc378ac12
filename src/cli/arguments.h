// Sorting the command line into options and names, and reading an option.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace meldry {

struct SortedArguments {
  std::vector<std::string> options;  // whole arguments, switch character included
  std::vector<std::string> names;    // in command-line order
};

// An argument is an option when its first character is one of the host's
// switch characters; every other argument is a name. Order is kept.
SortedArguments sort_arguments(std::span<const std::string> args,
                               const HostConventions& conventions);

enum class OptionAction { test, help, invalid };

// Only the character after the switch character counts, lower-cased: "-t",
// "-TEST" test; "-h", "-?" help; anything else, a lone switch included, is
// invalid.
OptionAction option_action(const std::string& option);

}  // namespace meldry
