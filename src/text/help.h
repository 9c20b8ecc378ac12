// The two help texts, also printed by the join pass and the drive check.
#pragma once

#include "platform/platform.h"

namespace meldry {

void print_short_usage(Host& host);
void print_long_help(Host& host);

}  // namespace meldry
