// Which stored file names may be created in the output directory, and under
// which name.
#include "join/original_name.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/code_page.h"
#include "platform/conventions.h"
#include "support/stored_names.h"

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
    for (const char* name : {"REPORT.DOC", "A", "12345678.123", "NO_EXT", "...a", "CONFIG.SYS",
                             "COM0", "LPT10", "XCON", "AUXI.TXT", "NUL_", "A B.C", "#1 [x] & y"}) {
      const auto got = name_on(*host, name);
      ASSERT_TRUE(got) << name;
      EXPECT_EQ(*got, name);
    }
  }
}

TEST(OriginalFileName, SavesTheNameDecodedFromTheCodePage) {
  for (const auto& row : testing::stored_names) {
    const auto posix = name_on(posix_conventions, row.stored);
    const auto dos = name_on(dos_conventions, row.stored);
    EXPECT_EQ(posix, row.posix ? std::optional<std::string>(row.posix) : std::nullopt)
        << row.stored;
    EXPECT_EQ(dos, row.windows ? std::optional<std::string>(row.windows) : std::nullopt)
        << row.stored;
  }
}

// The Windows host reads names in the system's OEM code page instead.
TEST(OriginalFileName, ReadsTheHostsOwnCodePage) {
  char32_t cyrillic[128] = {};
  cyrillic[0x80 - 0x80] = U'\u0410';  // code page 866: А
  cyrillic[0x9F - 0x80] = U'\u042F';  // Я
  HostConventions host = dos_conventions;
  host.code_page = cyrillic;
  EXPECT_EQ(name_on(host, "\x80\x9f.TXT"), "АЯ.TXT");
  // A byte the page has no character for is no name at all.
  EXPECT_FALSE(name_on(host, "\x81.TXT"));
  EXPECT_EQ(decode_code_page("\x81.TXT", cyrillic), "\ufffd.TXT");
}

TEST(OriginalFileName, RefusesNamesThatCouldLeaveTheDirectory) {
  for (const HostConventions* host : {&posix_conventions, &dos_conventions}) {
    for (const char* name :
         {"", ".", "..", "../X", "A/B", "A\\B", "C:X", "A\tB", "A\nB", "\x1b[2J", "DEL\x7f"}) {
      EXPECT_FALSE(name_on(*host, name)) << name;
    }
  }
}

// Windows cannot store these, so a test there could not predict the restore;
// the page's download may land there too.
TEST(OriginalFileName, RefusesWhatWindowsCannotStoreWhereNamesMayReachIt) {
  for (const char* name : {"A<B", "A>B", "A\"B", "A|B", "A?B", "A*B", "REPORT.", "REPORT ",
                           "REPORT.TXT.", "REPORT.TXT ", "A. ", "A .", "\xe1?"}) {
    EXPECT_FALSE(name_on(dos_conventions, name)) << name;
    EXPECT_TRUE(name_on(posix_conventions, name)) << name;
  }
  EXPECT_EQ(name_on(dos_conventions, " A. B"), " A. B");
}

// On Windows these would send the data to a device and still report success.
TEST(OriginalFileName, RefusesDeviceNamesWhereTheHostHasThem) {
  for (const char* name :
       {"CON", "con", "Prn.txt", "AUX.DOC", "NUL", "nul.tar.gz", "COM1", "com9.log", "LPT1",
        "Lpt9.X", "CON .TXT", "CONOUT$", "conin$", "com\xfd.txt", "LPT\xfd", "Lpt\xfd.A"}) {
    EXPECT_FALSE(name_on(dos_conventions, name)) << name;
    EXPECT_TRUE(name_on(posix_conventions, name)) << name;
  }
}

TEST(OriginalFileName, RefusesAFieldWithoutNul) {
  EXPECT_FALSE(original_file_name(header_with("ABCDEFGHIJKLM", 13), posix_conventions));
  EXPECT_EQ(original_file_name(header_with("ABCDEFGHIJKL", 13), posix_conventions), "ABCDEFGHIJKL");
}

}  // namespace
}  // namespace meldry
