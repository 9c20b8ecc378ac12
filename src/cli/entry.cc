// The entry: banner, arguments, options and the restore.
#include "cli/entry.h"

#include "cli/arguments.h"
#include "join/drive_check.h"
#include "join/join_pass.h"
#include "join/paths.h"
#include "join/run_state.h"
#include "text/help.h"
#include "text/messages.h"

namespace meldry {
namespace {

// Carries a run from the banner to the exit status: the arguments are sorted, the paths prepared
// and the copy buffer allocated before anything acts. The first option, if there is one, then
// decides the whole run; without options, two names lead through the drive check to a restore. One
// RunState carries the paths and the buffer into the pass.
int exit_status(PassStatus status) { return status == PassStatus::success ? 0 : 1; }

int act_on_option(RunState& state, Host& host, const std::string& option) {
  switch (option_action(option)) {
    case OptionAction::test: {
      const PassStatus status = join_pieces(state, host, PassMode::test);
      // An ended pass returns without a verdict line, unlike a failed one.
      if (status == PassStatus::ended) return 1;
      host.print(status == PassStatus::success ? text::test_passed : text::test_failed);
      return exit_status(status);
    }
    case OptionAction::help:
      print_long_help(host);
      return 0;
    case OptionAction::invalid:
      break;
  }
  // substr(1) is in range because sorting puts only non-empty arguments among the options; "-"
  // gives an empty text.
  host.print(text::format(text::invalid_option, {std::string_view(option).substr(1)}));
  print_long_help(host);
  return 1;
}

}  // namespace

int run_program(Host& host, std::span<const std::string> args, PassObserver* observer) {
  host.print(text::banner);
  const SortedArguments sorted = sort_arguments(args, host.conventions());
  const auto name = [&](std::size_t i) {
    return i < sorted.names.size() ? sorted.names[i] : std::string();
  };

  RunState state;
  state.observer = observer;
  prepare_paths(state, name(0), name(1), host.conventions());
  state.copy_buffer = host.allocate(copy_buffer_size);
  if (!state.copy_buffer) {
    host.print(text::no_memory);
    return 1;
  }

  // Comes before the name count, so "/?" works without names.
  if (!sorted.options.empty()) return act_on_option(state, host, sorted.options.front());

  if (sorted.names.size() != 2) {
    host.print(text::wrong_argument_count);
    print_short_usage(host);
    host.print(text::program_aborted);
    return 1;
  }
  if (!check_input_drive(state, host)) return 1;
  return exit_status(join_pieces(state, host, PassMode::restore));
}

}  // namespace meldry
