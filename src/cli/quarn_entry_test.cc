// quarn's entry, then meldry's, on the in-memory host with POSIX and with DOS
// conventions: the file comes back whole with its name, attributes and date.
#include "cli/quarn_entry.h"

#include <gtest/gtest.h>

#include "cli/entry.h"
#include "support/fake_host.h"

namespace meldry {
namespace {

using testing::FakeHost;

// Runs both programs' entries against one in-memory host per case, so the pieces quarn writes are
// what run_program then reads. The file's bytes, name and metadata are compared at the end, once
// with each path spelling. The second test checks what is printed and returned when nothing is
// split.
TEST(QuarnEntry, MeldryRestoresWhatQuarnCut) {
  const struct {
    HostConventions spelling;
    std::string input, out, piece, back, restored;
  } cases[] = {
      {posix_conventions, "in/report.txt", "out", "out/REPORT.0", "back", "back/REPORT.TXT"},
      {dos_conventions, "IN\\report.txt", "OUT", "OUT\\REPORT.0", "BACK", "BACK\\REPORT.TXT"},
  };
  const testing::Bytes original = testing::pattern_bytes(100'000);
  for (const auto& c : cases) {
    FakeHost host;
    host.spelling = c.spelling;
    host.add(c.input, original);
    host.facts[c.input] = {original.size(), 0x21, {2003, 7, 14, 23, 59, 31}};
    EXPECT_EQ(run_quarn(host, std::vector<std::string>{"-f", "360K", c.input, c.out}), 0)
        << host.printed;
    // A 360K piece has 362496 bytes, so the 100000 fit in one.
    EXPECT_EQ(host.outputs_placed, 1);
    EXPECT_EQ(run_quarn(host, std::vector<std::string>{"-s", "30K", c.input, c.out}), 0);
    // The count runs on from the first cut: 30K is 30720 bytes, less 50 of header and trailer
    // leaves 30670 of data, so 100000 bytes need four pieces, and 1 + 4 = 5.
    EXPECT_EQ(host.outputs_placed, 5);
    EXPECT_EQ(run_program(host, std::vector<std::string>{c.piece, c.back}), 0) << host.printed;
    ASSERT_TRUE(host.files.count(c.restored)) << c.restored;
    EXPECT_EQ(*host.files[c.restored], original);
    const auto finished = host.finished[c.restored];
    EXPECT_EQ(finished.attributes, 0x21);
    EXPECT_EQ(finished.file_date, testing::pack_date(2003, 7, 14));
    // Packed times hold seconds in steps of two, so the 31 given above comes back as 30.
    EXPECT_EQ(finished.file_time, testing::pack_time(23, 59, 30));
  }
}

TEST(QuarnEntry, HelpAndAWrongCommandLine) {
  FakeHost host;
  EXPECT_EQ(run_quarn(host, std::vector<std::string>{"-?"}), 0);
  EXPECT_NE(host.printed.find("Usage is:  quarn"), std::string::npos);
  EXPECT_NE(host.printed.find("-n NAME"), std::string::npos);
  host.printed.clear();
  EXPECT_EQ(run_quarn(host, std::vector<std::string>{}), 1);
  EXPECT_NE(host.printed.find("Invalid number of arguments.\nUsage is:  quarn"), std::string::npos);
  EXPECT_NE(host.printed.find("Program aborted.\n"), std::string::npos);
}

}  // namespace
}  // namespace meldry
