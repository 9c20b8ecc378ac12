// quarn's entry: banner, arguments, help and the split.
#include "cli/quarn_entry.h"

#include "cli/quarn_arguments.h"
#include "split/split_pass.h"
#include "text/split_messages.h"

namespace meldry {

namespace say = text::split;

// Turns the parsed command into one of four endings: version, help, refusal or split. The order
// matters: version returns before the banner so that it stands alone, and help is tested before
// the error so that it wins over a wrong option.
int run_quarn(Host& host, std::span<const std::string> args) {
  const QuarnCommand command = parse_quarn_arguments(args, host.conventions());
  if (command.version) {
    host.print(say::version);
    return 0;
  }
  host.print(say::banner);
  if (command.help) {
    host.print(say::usage);
    host.print(say::help);
    return 0;
  }
  if (!command.error.empty()) {
    host.print(command.error);
    host.print(say::usage);
    host.print(say::more_help);
    host.print(say::program_aborted);
    return 1;
  }
  return split_file(host, command.request);
}

}  // namespace meldry
