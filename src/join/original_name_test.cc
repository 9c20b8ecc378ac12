// Which stored file names may be created in the output directory.
#include "join/original_name.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/conventions.h"

namespace meldry {
namespace {

PieceHeader header_with(const char* bytes, std::size_t count) {
  PieceHeader h;
  std::memcpy(h.file_name.data(), bytes, count);
  return h;
}

std::optional<std::string> name_on(const HostConventions& host, const char* name) {
  return original_file_name(header_with(name, std::strlen(name) + 1), host);
}

TEST(OriginalFileName, AcceptsPlainNames) {
  for (const HostConventions* host : {&posix_conventions, &dos_conventions}) {
    for (const char* name : {"REPORT.DOC", "A", "12345678.123", "NO_EXT", "caf\xe9.txt", "...a",
                             "CONFIG.SYS", "COM0", "LPT10", "XCON", "AUXI.TXT", "COM.", "NUL_"}) {
      const auto got = name_on(*host, name);
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, name);
    }
  }
}

TEST(OriginalFileName, RefusesNamesThatCouldLeaveTheDirectory) {
  for (const HostConventions* host : {&posix_conventions, &dos_conventions}) {
    for (const char* name :
         {"", ".", "..", "../X", "A/B", "A\\B", "C:X", "A\tB", "A\nB", "\x1b[2J", "DEL\x7f"}) {
      EXPECT_FALSE(name_on(*host, name)) << name;
    }
  }
}

// On Windows these would send the data to a device and still report success.
TEST(OriginalFileName, RefusesDeviceNamesWhereTheHostHasThem) {
  for (const char* name :
       {"CON", "con", "Prn.txt", "AUX.DOC", "NUL", "nul.tar.gz", "COM1", "com9.log", "LPT1",
        "Lpt9.X", "CON .TXT", "NUL ", "CONOUT$", "conin$", "com\xc2\xb9.txt", "LPT\xc2\xb3"}) {
    EXPECT_FALSE(name_on(dos_conventions, name)) << name;
    EXPECT_EQ(name_on(posix_conventions, name), name) << name;
  }
}

TEST(OriginalFileName, RefusesAFieldWithoutNul) {
  EXPECT_FALSE(original_file_name(header_with("ABCDEFGHIJKLM", 13), posix_conventions));
  EXPECT_EQ(original_file_name(header_with("ABCDEFGHIJKL", 13), posix_conventions), "ABCDEFGHIJKL");
}

}  // namespace
}  // namespace meldry
