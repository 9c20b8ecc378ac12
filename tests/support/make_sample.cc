// Writes the original of the bundled sample set: a short report, read-only and
// dated 15 March 1994, 14:30 local time, for quarn to cut and meldry to join.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/piece_writer.h"

// Builds the report in memory, writes it under the given directory, then dates it and takes away
// its write permission. Returns 2 for a wrong argument count, 1 when a checked step fails.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace meldry::testing;
  if (argc != 2) {
    std::printf("usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  std::string report;
  for (int line = 1; report.size() < 100000; ++line)
    report += "Line " + std::to_string(line) + " of the quarterly report, kept since 1994.\n";
  const fs::path original = dir / "original" / "REPORT.TXT";
  std::error_code error;
  fs::create_directories(dir / "original", error);
  fs::create_directories(dir / "out", error);
  if (!write_file(original, to_bytes(report))) {
    std::printf("cannot write %s\n", original.string().c_str());
    return 1;
  }
  std::tm local{};
  // tm counts years from 1900 and months from 0, giving 94 and 2.
  local.tm_year = 1994 - 1900;
  local.tm_mon = 3 - 1;
  local.tm_mday = 15;
  local.tm_hour = 14;
  local.tm_min = 30;
  // Negative lets mktime work out whether daylight saving applies.
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // Dated after the writing, which would itself renew the time.
  fs::last_write_time(original, std::chrono::file_clock::from_sys(when), error);
  // Skipped after a failed dating, so `error` keeps that cause for the message.
  if (!error)
    fs::permissions(original,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, error);
  if (error) {
    std::printf("cannot date %s or make it read-only: %s\n", original.string().c_str(),
                error.message().c_str());
    return 1;
  }
  std::printf("Wrote the %zu-byte report %s\n", report.size(), original.string().c_str());
  return 0;
}
