// Reads one key with the POSIX key reader and reports it, for the terminal tests.
#include <cstdio>

#include "platform/console_posix.h"

int main() {
  const meldry::KeyPress press = meldry::read_key_from(0);
  std::printf("key=%d end=%d\n", press.key, press.end_of_input ? 1 : 0);
  return 0;
}
