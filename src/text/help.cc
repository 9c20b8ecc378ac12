// The short usage and the long help.
#include "text/help.h"

#include "text/messages.h"

namespace meldry {

void print_short_usage(Host& host) {
  host.print(text::short_usage_1);
  host.print(text::short_usage_2);
}

void print_long_help(Host& host) {
  for (auto part : {text::long_help_1, text::long_help_2, text::long_help_3, text::long_help_4,
                    text::long_help_5})
    host.print(part);
}

}  // namespace meldry
