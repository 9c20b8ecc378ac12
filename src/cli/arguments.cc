// Argument sorting and option letters.
#include "cli/arguments.h"

namespace meldry {

// Sorts arguments by their first character alone and reads an option by its second, so an option's
// action never depends on the host's conventions.
SortedArguments sort_arguments(std::span<const std::string> args,
                               const HostConventions& conventions) {
  SortedArguments sorted;
  for (const auto& arg : args) {
    // An empty argument has no first character to look up, so it counts as a name.
    const bool is_option =
        !arg.empty() && conventions.switch_chars.find(arg[0]) != std::string_view::npos;
    (is_option ? sorted.options : sorted.names).push_back(arg);
  }
  return sorted;
}

OptionAction option_action(const std::string& option) {
  if (option.size() < 2) return OptionAction::invalid;
  switch (option[1]) {
    case 't':
    case 'T':
      return OptionAction::test;
    case 'h':
    case 'H':
    case '?':
      return OptionAction::help;
    default:
      return OptionAction::invalid;
  }
}

}  // namespace meldry
