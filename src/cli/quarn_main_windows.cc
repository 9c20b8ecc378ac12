// quarn's entry point on Windows: the wide command line, passed on in UTF-8
// so that any path the user types reaches the file system unchanged.
#include <string>
#include <vector>

#include "cli/quarn_entry.h"
#include "platform/platform.h"
#include "platform/wide_windows.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(meldry::to_utf8(argv[i]));
  return meldry::run_quarn(*meldry::make_host(), args);
}
