// The built program with chosen POSIX calls failed through libfiu's preload
// library: each call one at a time at each of its occurrences, then many runs
// with random faults. Every run must end in a way the program answers for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/call_faults.h"
#include "support/expected_texts.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry::testing {
namespace {

const char* const open_point = "posix/io/oc/open";
const char* const read_point = "posix/io/rw/read";
const char* const write_point = "posix/io/rw/write";
const char* const close_point = "posix/io/oc/close";
const char* const fsync_point = "posix/io/sync/fsync";
// The calls that make, name and rename the recreated file, watched by the
// fault plan itself.
const char* const openat_point = "meldry/oc/openat";
const char* const linkat_point = "meldry/dir/linkat";
const char* const renameat_point = "meldry/dir/renameat";
const char* const renameat2_point = "meldry/dir/renameat2";
// Short transfers that are not failures: the program must carry on.
const char* const short_read_point = "posix/io/rw/read/reduce";
const char* const short_write_point = "posix/io/rw/write/reduce";

enum class Mode { restore, test };

// How a run that one failed call of `point` made exit 1 ends its output: each
// of `texts` for some call, and one of them whenever it fails. A failed write
// to standard output only loses a message, a failed close of a piece loses
// nothing, and a restore whose read of the medium's removable flag fails takes
// the medium as fixed, so those runs succeed. A recreated file that cannot be
// made without a name is made under a hidden one, and one that cannot be
// linked in by descriptor is linked through /proc, so those runs succeed too.
// Every other call is needed. A free name is taken by a link; only a restore
// over an older file renames.
struct Endings {
  const char* point;
  Mode mode;
  std::vector<std::string> texts;
  bool every_call_fails_the_run;
  bool over_older = false;
};

const Endings endings[] = {
    {open_point,
     Mode::restore,
     {first_missing + short_usage, output_failed + short_usage, open_failed},
     true},
    {read_point, Mode::restore, {fatal_read}, false},
    {write_point, Mode::restore, {fatal_write}, false},
    {close_point, Mode::restore, {fatal_write}, false},
    {openat_point, Mode::restore, {}, false},
    {linkat_point, Mode::restore, {}, false},
    {fsync_point, Mode::restore, {fatal_write}, true},
    {renameat_point, Mode::restore, {fatal_write}, true, true},
    {fsync_point, Mode::restore, {fatal_write}, true, true},
    {open_point,
     Mode::test,
     {first_missing + short_usage + test_failed, open_failed + test_failed},
     true},
    {read_point, Mode::test, {fatal_read}, true},
    {write_point, Mode::test, {}, false},
    {close_point, Mode::test, {}, false},
};

// What the fault plan saw: the calls of each watched point and the failed ones.
struct FaultLog {
  std::map<std::string, unsigned long> calls;
  std::vector<std::string> failed;  // "NAME N ERRNO"
  bool read = false;
};

FaultLog read_log(const std::string& path) {
  FaultLog log;
  std::ifstream file(path);
  std::string kind, name, rest;
  while (file >> kind >> name && std::getline(file, rest)) {
    log.read = true;
    if (kind == "calls") log.calls[name] = std::stoul(rest);
    if (kind == "failed") log.failed.push_back(name + rest);
  }
  return log;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    preload = fault_preload(why_not);
    if (preload.empty()) GTEST_SKIP() << why_not;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    for (auto& piece : pieces) {
      piece.attributes = 0x21;  // read-only
      piece.file_date = pack_date(1994, 3, 15);
      piece.file_time = pack_time(14, 30, 10);
    }
    ASSERT_TRUE(write_pieces(dir / "in/REPORT.", pieces));
    for (std::size_t n = 0; n < pieces.size(); ++n)
      piece_bytes.push_back(*read_file(dir / ("in/REPORT." + std::to_string(n))));
  }

  // Runs the program with the fault plan watching `points` and `plan` added
  // to its settings; `log` receives what the plan saw.
  // A run of a restore may start with an older file at the output's name.
  RunResult run(Mode mode, const std::vector<std::string>& points,
                const std::vector<std::pair<std::string, std::string>>& plan, FaultLog& log,
                bool over_older = false) {
    std::filesystem::remove_all(dir / "out");
    std::filesystem::create_directories(dir / "out");
    if (over_older) write_file(dir / "out/REPORT.DOC", older);
    std::filesystem::remove(dir / "fault.log");
    std::string watched;
    for (const auto& point : points) watched += (watched.empty() ? "" : ",") + point;
    RunOptions options;
    options.cwd = dir.path();
    options.time_limit_ms = 10000;
    options.env = {{"LD_PRELOAD", preload},
                   {"MELDRY_FAULT_POINTS", watched},
                   {"MELDRY_FAULT_LOG", dir / "fault.log"},
                   {"TZ", "UTC0"}};
    options.env.insert(options.env.end(), plan.begin(), plan.end());
    const std::vector<std::string> args = mode == Mode::restore
                                              ? std::vector<std::string>{"in/REPORT.0", "out"}
                                              : std::vector<std::string>{"-t", "in/REPORT.0"};
    const RunResult result = run_binary(MELDRY_BINARY, args, options);
    log = read_log(dir / "fault.log");
    return result;
  }

  // The outcome every run must have: exit 0 with the file recreated and
  // finished (none in a test), or exit 1 with one of `texts` ending the output
  // (unless a message may have been lost) and an older file left as it was,
  // else the file, if any, an unfinished prefix of the original; never a
  // signal, a hang or another status; no piece changed; no message inside the
  // file; nothing else left in the output directory.
  // A run whose flush of the directory failed after the file took its name
  // may leave it there whole: `after_flush_failed`.
  void check(const RunResult& r, Mode mode, const std::vector<std::string>& texts,
             bool message_may_be_lost, const std::string& label, bool over_older = false,
             bool after_flush_failed = false) {
    SCOPED_TRACE(label + "\n" + r.out);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    for (std::size_t n = 0; n < pieces.size(); ++n)
      EXPECT_EQ(read_file(dir / ("in/REPORT." + std::to_string(n))), piece_bytes[n]) << n;
    const auto output = read_file(dir / "out/REPORT.DOC");
    struct stat st {};
    stat((dir / "out/REPORT.DOC").c_str(), &st);
    const bool finished = (st.st_mode & 0222) == 0 && st.st_mtime == finished_time;
    if (output) {
      const std::string text(reinterpret_cast<const char*>(output->data()), output->size());
      EXPECT_EQ(text.find("Trying to open"), std::string::npos);
      EXPECT_EQ(text.find("MELDRY"), std::string::npos);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
      EXPECT_EQ(entry.path().filename(), "REPORT.DOC") << "left in the output directory";
    if (r.status == 0) {
      if (mode == Mode::restore) {
        EXPECT_EQ(output, original);
        EXPECT_TRUE(finished);
      }
      EXPECT_FALSE(output && mode == Mode::test);
      return;
    }
    ASSERT_EQ(r.status, 1);
    if (after_flush_failed && output == original && finished) {
      // placed whole; only its name may not be on the disk yet
    } else if (over_older) {
      EXPECT_EQ(output, older);
    } else if (output) {
      EXPECT_LE(output->size(), original.size());
      EXPECT_TRUE(std::equal(output->begin(), output->end(), original.begin()));
      EXPECT_FALSE(finished);
    }
    if (message_may_be_lost) return;
    bool ends_right = false;
    for (const auto& text : texts) ends_right = ends_right || r.out.ends_with(text);
    EXPECT_TRUE(ends_right) << "not one of the failure texts allowed here";
  }

  TempDir dir;
  std::string preload;  // what loads the fault library and the plan
  const Bytes original = pattern_bytes(70000, 9);
  std::vector<PieceSpec> pieces = split(original, {32768, 32769});
  std::vector<Bytes> piece_bytes;
  const std::time_t finished_time = 763741810;  // 14:30:10 on 15 March 1994, UTC
  const Bytes older = to_bytes("an older file");
};

bool flush_failed(const FaultLog& log) {
  for (const auto& failure : log.failed)
    if (failure.starts_with(fsync_point + std::string(" "))) return true;
  return false;
}

TEST_F(Faults, EachCallFailedAloneAtEachOfItsOccurrences) {
  const struct {
    Mode mode;
    bool over_older;
  } settings[] = {{Mode::restore, false}, {Mode::restore, true}, {Mode::test, false}};
  for (const auto& setting : settings) {
    const Mode mode = setting.mode;
    const bool over = setting.over_older;
    std::vector<std::string> points;
    for (const auto& e : endings)
      if (e.mode == mode && e.over_older == over) points.push_back(e.point);
    FaultLog census;
    const RunResult clean = run(mode, points, {}, census, over);
    ASSERT_TRUE(census.read) << "the fault plan did not run";
    check(clean, mode, {}, false, "no fault");
    ASSERT_EQ(clean.status, 0);
    for (const auto& e : endings) {
      if (e.mode != mode || e.over_older != over) continue;
      const unsigned long calls = census.calls[e.point];
      EXPECT_GT(calls, 0u) << e.point << " is never called";
      std::set<std::string> reached;
      for (unsigned long n = 1; n <= calls; ++n) {
        const std::string label = std::string(e.point) + " call " + std::to_string(n) +
                                  (mode == Mode::test ? " in a test"
                                   : over             ? " in a restore over an older file"
                                                      : " in a restore");
        // Appended left to right: GCC 12 reports a false -Wrestrict for a
        // literal put in front of a temporary string.
        const std::string nth = std::string(e.point) + ":" + std::to_string(n);
        FaultLog log;
        const RunResult r = run(mode, points, {{"MELDRY_FAULT_NTH", nth}}, log, over);
        EXPECT_EQ(log.failed.size(), 1u) << label;
        check(r, mode, e.texts, false, label, over, flush_failed(log));
        if (e.every_call_fails_the_run) {
          EXPECT_EQ(r.status, 1) << label;
        }
        for (const auto& text : e.texts)
          if (r.status == 1 && r.out.ends_with(text)) reached.insert(text);
      }
      for (const auto& text : e.texts)
        EXPECT_TRUE(reached.contains(text)) << e.point << " never leads to:\n" << text;
    }
  }
}

TEST_F(Faults, RandomFaultsOverManyRuns) {
  const std::vector<std::string> points = {open_point,        read_point,      write_point,
                                           close_point,       openat_point,    linkat_point,
                                           renameat_point,    renameat2_point, short_read_point,
                                           short_write_point, fsync_point};
  std::vector<std::string> any_restore, any_test;
  for (const auto& e : endings)
    (e.mode == Mode::restore ? any_restore : any_test)
        .insert((e.mode == Mode::restore ? any_restore : any_test).end(), e.texts.begin(),
                e.texts.end());
  int runs = 0, faulted_runs = 0, failed_runs = 0;
  for (int seed = 1; seed <= 300; ++seed, ++runs) {
    const Mode mode = seed % 3 == 0 ? Mode::test : Mode::restore;
    const bool over_older = mode == Mode::restore && seed % 2 == 0;
    FaultLog log;
    // About one call in twenty-five fails: most runs meet a fault or two.
    const RunResult r = run(
        mode, points, {{"MELDRY_FAULT_RANDOM", std::to_string(seed) + ":40000"}}, log, over_older);
    bool write_failed_somewhere = false;
    for (const auto& failure : log.failed)
      write_failed_somewhere =
          write_failed_somewhere || failure.starts_with(write_point + std::string(" "));
    check(r, mode, mode == Mode::restore ? any_restore : any_test, write_failed_somewhere,
          "seed " + std::to_string(seed), over_older, flush_failed(log));
    failed_runs += r.status == 1;
    faulted_runs += !log.failed.empty();
    if (HasFailure()) break;
  }
  std::printf("%d runs: %d met a fault, %d exited 1\n", runs, faulted_runs, failed_runs);
  // The soak must reach the failure paths, not only the clean one.
  EXPECT_GT(failed_runs, 30);
}

}  // namespace
}  // namespace meldry::testing
