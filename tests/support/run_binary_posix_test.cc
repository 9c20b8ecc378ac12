// The POSIX process runner's answers at prompts and its time limit, on small
// shell scripts, so that a failing prompt test points at the program.
#include <gtest/gtest.h>

#include <string>

#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

// Runs `script` with the host's shell; skipped in a cross build, whose
// runner puts the target's emulator in front of every program.
RunResult shell(const std::string& script, const RunOptions& options) {
  return run_binary("/bin/sh", {"-c", script}, options);
}

class RunBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (command_for("/bin/sh").size() != 1) GTEST_SKIP() << "programs run under an emulator";
  }
};

TEST_F(RunBinary, EachAnswerWaitsForItsPromptAndThenTheInputEnds) {
  // Each answer's `before` notes its number in a file that the script shows
  // once it has the answer: run any earlier, the script would show a later one.
  TempDir dir;
  const std::string note = dir / "note";
  const auto noting = [&](const char* number) {
    return [&note, number] { write_file(note, to_bytes(number)); };
  };
  RunOptions options;
  options.replies = {
      {"first? ", noting("1"), "a\n"},
      {"first? ", noting("2"), "b\n"},  // the same prompt again, later on
      {"second? ", noting("3"), "c"},
  };
  const RunResult r =
      shell("printf 'first? '; read x; cat " + note + "; printf ' first? '; read y; cat " + note +
                "; printf ' second? '; z=$(cat); cat " + note + "; echo \" $x$y$z\"",
            options);
  EXPECT_EQ(r.out, "first? 1 first? 2 second? 3 abc\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(RunBinary, APromptThatNeverComesEndsInTheTimeLimit) {
  RunOptions options;
  options.replies = {{"never", nullptr, "x"}};
  options.time_limit_ms = 300;
  const RunResult r = shell("printf 'waiting'; read x; echo \"$x\"", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "waiting");
}

TEST_F(RunBinary, WithoutAnswersTheInputIsEmpty) {
  const RunResult r = shell("cat; echo done", {});
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace meldry::testing
