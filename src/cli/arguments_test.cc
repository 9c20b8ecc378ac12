// Sorting arguments, reading options and preparing the two paths.
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include "join/paths.h"
#include "platform/conventions.h"

namespace meldry {
namespace {

// Checks argument sorting, option reading and path preparation under both POSIX and DOS
// conventions. The conventions are passed in as values, so one binary covers both, and each path
// case starts from a fresh RunState.
const HostConventions& posix = posix_conventions;
const HostConventions& dos = dos_conventions;

TEST(SortArguments, KeepsOrderAndHonoursTheHostsSwitchCharacters) {
  // '/' is a switch under DOS only, so "/T" and "/home/u/out" move from names to options there.
  // "-" alone is an option and "" a name under both.
  const std::vector<std::string> args{"/T", "A:REPORT.0", "-t", "", "/home/u/out", "-"};
  const SortedArguments on_posix = sort_arguments(args, posix);
  EXPECT_EQ(on_posix.options, (std::vector<std::string>{"-t", "-"}));
  EXPECT_EQ(on_posix.names, (std::vector<std::string>{"/T", "A:REPORT.0", "", "/home/u/out"}));
  const SortedArguments on_dos = sort_arguments(args, dos);
  EXPECT_EQ(on_dos.options, (std::vector<std::string>{"/T", "-t", "/home/u/out", "-"}));
  EXPECT_EQ(on_dos.names, (std::vector<std::string>{"A:REPORT.0", ""}));
}

TEST(OptionAction, LooksOnlyAtTheLetterAfterTheSwitch) {
  const struct {
    const char* option;
    OptionAction action;
  } cases[] = {
      {"-t", OptionAction::test},    {"-T", OptionAction::test},    {"/T", OptionAction::test},
      {"-test", OptionAction::test}, {"-h", OptionAction::help},    {"-H", OptionAction::help},
      {"-?", OptionAction::help},    {"-hx", OptionAction::help},   {"-", OptionAction::invalid},
      {"-x", OptionAction::invalid}, {"-o", OptionAction::invalid}, {"-s", OptionAction::invalid}};
  // No conventions are passed: option_action skips the first character, so "/T" and "-T" read
  // alike.
  for (const auto& c : cases) EXPECT_EQ(option_action(c.option), c.action) << c.option;
}

TEST(PreparePaths, AddsASeparatorOnlyWhereTheDirectoryNeedsOne) {
  // The empty directory must stay empty, since "/" would mean the root. "A:" gets no backslash
  // under DOS, where "A:\" would be another directory, but on POSIX "a:" is an ordinary name.
  const struct {
    const HostConventions* host;
    const char* directory;
    const char* prepared;
  } cases[] = {{&posix, "out", "out/"},
               {&posix, "out/", "out/"},
               {&posix, "/", "/"},
               {&posix, "a:", "a:/"},
               {&posix, "", ""},
               {&dos, "A:", "A:"},
               {&dos, "C:\\OUT", "C:\\OUT\\"},
               {&dos, "C:\\OUT\\", "C:\\OUT\\"}};
  for (const auto& c : cases) {
    RunState state;
    prepare_paths(state, "A:REPORT.7", c.directory, *c.host);
    EXPECT_EQ(state.output_directory, c.prepared) << c.directory;
    EXPECT_EQ(state.piece_base, "A:REPORT.");
    EXPECT_EQ(state.piece_name, "A:REPORT.7");
  }
}

}  // namespace
}  // namespace meldry
