// quarn's command line: sizes, formats, names and what is refused.
#include "cli/quarn_arguments.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/conventions.h"

namespace meldry {
namespace {

// Tables of argument lists go straight through the parser and the resulting QuarnCommand is
// compared field by field, so no host or file is needed. Sizes are tried alone first, then whole
// command lines that must parse, then ones that must be refused with their exact text. Accepted
// rows also expect an empty error, since run_quarn tests that before it splits.
TEST(QuarnArguments, PieceSizes) {
  // The last two rows overflow in different ways: 18446744073709551616 is 2^64 as typed, while
  // 18014398509481984 is 2^54 and fits until K multiplies it by 1024 to reach 2^64.
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> size;
  } cases[] = {{"51", 51},
               {"720K", 737'280},
               {"720k", 737'280},
               {"2M", 2'097'152},
               {"0", 0},
               {"", std::nullopt},
               {"K", std::nullopt},
               {"1.5M", std::nullopt},
               {"-5", std::nullopt},
               {"10KB", std::nullopt},
               {"18446744073709551615", 18'446'744'073'709'551'615u},
               {"18446744073709551616", std::nullopt},
               {"18014398509481984K", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_piece_size(c.text), c.size) << c.text;
}

TEST(QuarnArguments, OptionsJoinedOrSeparateAndTheNames) {
  // A disk format is not a size: -f 360K gives 362496 bytes, while -s 360K would be 360 * 1024 =
  // 368640. Rows with neither option expect the 1.44M disk's 1457664.
  const struct {
    std::vector<std::string> args;
    std::uint64_t size;
    std::string name, input, directory;
  } cases[] = {
      {{"big.zip"}, 1'457'664, "", "big.zip", ""},
      {{"-f", "360K", "big.zip", "A:"}, 362'496, "", "big.zip", "A:"},
      {{"-f2.88m", "big.zip"}, 2'931'712, "", "big.zip", ""},
      {{"big.zip", "-s", "100K", "out"}, 102'400, "", "big.zip", "out"},
      {{"-S51", "-n", "x.y", "big.zip"}, 51, "x.y", "big.zip", ""},
      {{"-s", "1K", "--", "-notes.txt", "-f"}, 1024, "", "-notes.txt", "-f"},
      {{"--", "--", "out"}, 1'457'664, "", "--", "out"},
  };
  for (const auto& c : cases) {
    const QuarnCommand command = parse_quarn_arguments(c.args, posix_conventions);
    EXPECT_EQ(command.error, "") << c.args[0];
    EXPECT_EQ(command.request.piece_size, c.size) << c.args[0];
    EXPECT_EQ(command.request.name, c.name) << c.args[0];
    EXPECT_EQ(command.request.input, c.input) << c.args[0];
    EXPECT_EQ(command.request.output_directory, c.directory) << c.args[0];
  }
  EXPECT_EQ(parse_quarn_arguments(std::vector<std::string>{"/s", "1K", "a"}, dos_conventions)
                .request.piece_size,
            1024u);
  // The unknown -x comes first, yet help must still be set, because run_quarn looks at help before
  // the error.
  EXPECT_TRUE(
      parse_quarn_arguments(std::vector<std::string>{"a", "-x", "-?"}, posix_conventions).help);
  EXPECT_TRUE(
      parse_quarn_arguments(std::vector<std::string>{"a", "--help"}, posix_conventions).help);
  const QuarnCommand version =
      parse_quarn_arguments(std::vector<std::string>{"--version", "-h"}, posix_conventions);
  EXPECT_TRUE(version.version);
  EXPECT_FALSE(version.help);
  EXPECT_FALSE(
      parse_quarn_arguments(std::vector<std::string>{"--", "--help"}, posix_conventions).help);
}

TEST(QuarnArguments, Refusals) {
  // The smallest piece is 40 + 10 + 1 = 51 bytes, so 50 falls just short; the row for 1 pins the
  // singular "byte".
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "Invalid number of arguments.\n"},
      {{"a", "b", "c"}, "Invalid number of arguments.\n"},
      {{"-x", "a"}, "Invalid option: -x.\n"},
      {{"--frob", "a"}, "Invalid option: --frob.\n"},
      {{"-n", "", "a"}, "Option -n needs a name that is not empty.\n"},
      {{"a", "-s"}, "Option -s needs a value.\n"},
      {{"-f", "1.44M", "-s", "1K", "a"}, "Give either -f or -s, not both.\n"},
      {{"-f", "1.7M", "a"},
       "Unknown disk format: 1.7M.  Formats are 360K, 720K, 1.2M, 1.44M and 2.88M.\n"},
      {{"-s", "big", "a"},
       "Invalid piece size: big.  Give a number of bytes, with K or M after it if you like.\n"},
      {{"-s", "50", "a"},
       "A piece of 50 bytes holds no data: a piece needs at least 51 bytes\n"
       "(40 of header, 10 of trailer and one of data).\n"},
      {{"-s", "1", "a"},
       "A piece of 1 byte holds no data: a piece needs at least 51 bytes\n"
       "(40 of header, 10 of trailer and one of data).\n"},
  };
  // The first row has no arguments, so the label must not index args[0] there.
  for (const auto& c : cases)
    EXPECT_EQ(parse_quarn_arguments(c.args, posix_conventions).error, c.error)
        << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace meldry
