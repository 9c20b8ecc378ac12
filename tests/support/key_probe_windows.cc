// Reads one key with the Windows key reader and reports it, for the console tests.
#include <windows.h>

#include <cstdio>

#include "platform/console_windows.h"

int main() {
  const meldry::KeyPress press = meldry::read_key_from(GetStdHandle(STD_INPUT_HANDLE));
  std::printf("key=%d end=%d\n", press.key, press.end_of_input ? 1 : 0);
  return 0;
}
