// The join pass on the in-memory host: faults in one call, the checks on each
// piece, and the disk prompts.
#include "join/join_pass.h"

#include <gtest/gtest.h>

#include "join/paths.h"
#include "support/expected_texts.h"
#include "support/fake_host.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::FakeHost;
using testing::PieceSpec;
using namespace testing::expected;

// The prompt for piece `n` of the set, answered.
std::string next_disk(int n) { return prompt_next("a/R." + std::to_string(n)) + "\n"; }

class JoinPass : public ::testing::Test {
 protected:
  PassStatus run(PassMode mode = PassMode::restore, bool removable = false,
                 PassObserver* observer = nullptr) {
    RunState state;
    prepare_paths(state, "a/R.0", "o", host.conventions());
    state.copy_buffer = host.allocate(copy_buffer_size);
    state.removable_input = removable;
    state.observer = observer;
    return join_pieces(state, host, mode);
  }
  Bytes output() {
    return host.files.count("o/REPORT.DOC") ? *host.files["o/REPORT.DOC"] : Bytes{};
  }

  FakeHost host;
  const Bytes original = testing::pattern_bytes(100000);
  std::vector<PieceSpec> set = testing::split(original, {40000, 40000});
};

TEST_F(JoinPass, RestoresAndFinishesWithTheSetsMetadata) {
  for (auto& piece : set) {
    piece.attributes = 0x21;
    piece.file_date = 0x1C6F;
    piece.file_time = 0x7400;
  }
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + opened("a/R.1") + opened("a/R.2"));
  EXPECT_EQ(output(), original);
  ASSERT_TRUE(host.finished.count("o/REPORT.DOC"));
  EXPECT_EQ(host.finished["o/REPORT.DOC"].attributes, 0x21);
  EXPECT_EQ(host.finished["o/REPORT.DOC"].file_date, 0x1C6F);
  EXPECT_EQ(host.finished["o/REPORT.DOC"].file_time, 0x7400);
}

TEST_F(JoinPass, TestModeCreatesNothing) {
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(PassMode::test), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + opened("a/R.1") + opened("a/R.2"));
  EXPECT_FALSE(host.files.count("o/REPORT.DOC"));
  EXPECT_EQ(host.writes, 0);
}

// Reads, in order: piece 0's header for the checks, then per piece its header,
// its blocks and its trailer. Piece 0 of 40000 bytes has two blocks.
TEST_F(JoinPass, AFailedReadIsFatalError1WhereverItFalls) {
  for (int fail : {1, 2, 3, 4, 5, 6}) {
    host = FakeHost();
    host.add_pieces("a/R.", set);
    host.fail_read = fail;
    EXPECT_EQ(run(), PassStatus::ended) << fail;
    EXPECT_TRUE(host.printed.ends_with(fatal_read)) << fail;
    EXPECT_FALSE(host.finished.count("o/REPORT.DOC")) << fail;
  }
}

// Each piece seeks once, to its data; a refused seek leaves the position
// unknown, so it counts as a failed read.
TEST_F(JoinPass, AFailedSeekIsFatalError1) {
  for (int fail : {1, 2, 3}) {
    host = FakeHost();
    host.add_pieces("a/R.", set);
    host.fail_seek = fail;
    EXPECT_EQ(run(), PassStatus::ended) << fail;
    EXPECT_TRUE(host.printed.ends_with(opened("a/R." + std::to_string(fail - 1)) + fatal_read))
        << fail;
    EXPECT_FALSE(host.finished.count("o/REPORT.DOC")) << fail;
  }
}

TEST_F(JoinPass, AShortWriteIsFatalError2) {
  host.add_pieces("a/R.", set);
  host.short_write = 2;
  EXPECT_EQ(run(), PassStatus::ended);
  EXPECT_EQ(host.printed, opened("a/R.0") + fatal_write);
  EXPECT_EQ(host.writes, 2);
}

// Some file systems report a lost write only when the file is closed.
TEST_F(JoinPass, AFailedCloseOfTheOutputIsFatalError2) {
  host.add_pieces("a/R.", set);
  host.fail_finish = true;
  EXPECT_EQ(run(), PassStatus::ended);
  EXPECT_EQ(host.printed, opened("a/R.0") + opened("a/R.1") + opened("a/R.2") + fatal_write);
}

TEST_F(JoinPass, BlockBoundariesDecideTheNumberOfReads) {
  const struct {
    std::size_t length;
    int reads;
  } cases[] = {{0, 2}, {1, 3}, {32767, 3}, {32768, 3}, {32769, 4}, {65536, 4}, {65537, 5}};
  for (const auto& c : cases) {
    host = FakeHost();
    auto one = testing::split(testing::pattern_bytes(c.length), {});
    host.add_pieces("a/R.", one);
    EXPECT_EQ(run(), PassStatus::success) << c.length;
    EXPECT_EQ(host.reads, c.reads) << c.length;
    EXPECT_EQ(output(), one[0].data) << c.length;
  }
}

TEST_F(JoinPass, ImpossibleLengthsAreRefusedBeforeAnyDataIsCopied) {
  const std::function<void(PieceSpec&)> spoilers[] = {
      [](PieceSpec& p) { p.data_length = -1; },
      [](PieceSpec& p) { p.data_length = 1 << 30; },
      [](PieceSpec& p) { p.data_length = 0x7FFFFFFF; },
      [](PieceSpec& p) { p.data_start = -40; },
      [](PieceSpec& p) { p.data_start = -0x7FFFFFFF - 1; },
  };
  for (const auto& spoil : spoilers) {
    host = FakeHost();
    auto pieces = set;
    spoil(pieces[0]);
    host.add_pieces("a/R.", pieces);
    EXPECT_EQ(run(), PassStatus::ended);
    EXPECT_EQ(host.printed, opened("a/R.0") + fatal_length);
    EXPECT_EQ(host.writes, 0);
  }
}

TEST_F(JoinPass, DataStartOfMinus39PutsTheDataAtOffsetZero) {
  // The data then overlaps the header: the pass reads from where it is told.
  auto one = testing::split(testing::pattern_bytes(10), {});
  one[0].data_start = -39;
  Bytes file = testing::encode_piece(one[0]);
  host.add("a/R.0", file);
  Bytes expected(file.begin(), file.begin() + 10);
  // The trailer follows those 10 bytes, inside the header: not a last piece.
  EXPECT_EQ(run(PassMode::restore), PassStatus::failure);
  EXPECT_EQ(output(), expected);
}

TEST_F(JoinPass, AnEarlyLastMarkEndsTheSetThere) {
  set[0].end_record = 1;
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0"));
  EXPECT_EQ(output(), set[0].data);
}

TEST_F(JoinPass, LaterPieceMayHaveAnyCompatLevelButNotAnotherVersion) {
  set[1].compat_level = 200;
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(), PassStatus::success);
  EXPECT_EQ(output(), original);

  host = FakeHost();
  set[2].version = 11;
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(), PassStatus::failure);
  EXPECT_EQ(host.printed,
            opened("a/R.0") + opened("a/R.1") + opened("a/R.2") + other_version("a/R.2"));
}

// Whatever stops a pass on fixed media, the output keeps the time of its
// writing and the mode it was created with.
TEST_F(JoinPass, AFailedPassNeverFinishesTheOutput) {
  const struct {
    const char* what;
    void (*spoil)(std::vector<PieceSpec>&);
    std::string printed;
    std::size_t written;
  } cases[] = {
      {"no last mark", [](auto& s) { s[2].end_record = 0; },
       opened("a/R.0") + opened("a/R.1") + opened("a/R.2") + trying("a/R.3") + open_failed, 100000},
      {"wrong number", [](auto& s) { s[1].piece_number = 7; },
       opened("a/R.0") + opened("a/R.1") + wrong_number, 40000},
      {"other version", [](auto& s) { s[2].version = 11; },
       opened("a/R.0") + opened("a/R.1") + opened("a/R.2") + other_version("a/R.2"), 80000},
  };
  for (const auto& c : cases) {
    host = FakeHost();
    auto pieces = set;
    c.spoil(pieces);
    host.add_pieces("a/R.", pieces);
    EXPECT_EQ(run(), PassStatus::failure) << c.what;
    EXPECT_EQ(host.printed, c.printed) << c.what;
    EXPECT_EQ(output(), Bytes(original.begin(), original.begin() + c.written)) << c.what;
    EXPECT_TRUE(host.finished.empty()) << c.what;
  }
}

// Piece numbers are one byte, so the piece after 255 carries 256 as 0.
TEST_F(JoinPass, A257thPieceIsRefused) {
  const Bytes data = testing::pattern_bytes(257);
  auto pieces = testing::split(data, std::vector<std::size_t>(256, 1));
  ASSERT_EQ(pieces.size(), 257u);
  ASSERT_EQ(pieces[256].piece_number, 0);
  host.add_pieces("a/R.", pieces);
  EXPECT_EQ(run(), PassStatus::failure);
  EXPECT_TRUE(host.printed.ends_with(opened("a/R.255") + opened("a/R.256") + wrong_number));
  EXPECT_EQ(output(), Bytes(data.begin(), data.begin() + 256));
  EXPECT_TRUE(host.finished.empty());
}

TEST_F(JoinPass, UnsafeNameCreatesNothing) {
  for (auto& piece : set) piece.file_name = testing::name_field("..");
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(), PassStatus::failure);
  EXPECT_EQ(host.printed, unsafe_name);
  EXPECT_EQ(host.files.size(), 3u);
}

TEST_F(JoinPass, OutputThatIsAPieceIsRefusedBeforeItIsCreated) {
  host.add_pieces("a/R.", set);
  host.files["o/REPORT.DOC"] = host.files["a/R.2"];  // a link to piece 2
  const Bytes piece2 = *host.files["a/R.2"];
  EXPECT_EQ(run(), PassStatus::failure);
  EXPECT_EQ(host.printed, output_is_piece);
  EXPECT_EQ(*host.files["a/R.2"], piece2);
}

TEST_F(JoinPass, APieceThatTurnsOutToBeTheOutputStopsThePass) {
  host.add_pieces("a/R.", set);
  host.press("x");
  // While the user changes disks, piece 1 becomes a link to the output that
  // is being written.
  host.on_key = [](FakeHost& h, char) { h.files["a/R.1"] = h.writing; };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::failure);
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + opened("a/R.1") + output_is_piece);
}

// The output takes its name only at the end and whole, through the output
// protocol's endings: placed, refused, a failed close, flush or rename. A pass
// that fails, one whose checksum failed included, leaves a file that held the
// name as it was; into a free name it puts the data written so far, without
// the finished file's metadata, unless the file was finished and only its
// name was missing.
TEST_F(JoinPass, TheNameIsTakenWholeAtTheEndOrNotAtAll) {
  const std::string ending = opened("a/R.0") + opened("a/R.1") + opened("a/R.2");
  const std::string refused = output_failed + short_usage;
  const struct {
    const char* what;
    std::function<void(FakeHost&, std::vector<PieceSpec>&)> spoil;
    PassStatus status;
    std::string printed_end;
    std::size_t partial;  // the bytes a free name holds afterwards
    bool neighbour_took_the_name = false;
  } cases[] = {
      {"success", [](FakeHost&, auto&) {}, PassStatus::success, ending, 100000},
      {"a checksum fails", [](FakeHost&, auto& s) { s[1].crc = 1; }, PassStatus::failure,
       crc_failed("a/R.1") + opened("a/R.2"), 100000},
      {"no last mark", [](FakeHost&, auto& s) { s[2].end_record = 0; }, PassStatus::failure,
       trying("a/R.3") + open_failed, 100000},
      {"a read fails", [](FakeHost& h, auto&) { h.fail_read = 5; }, PassStatus::ended, fatal_read,
       40000},
      {"a write stores less", [](FakeHost& h, auto&) { h.short_write = 3; }, PassStatus::ended,
       fatal_write, 72767},
      {"the close fails", [](FakeHost& h, auto&) { h.fail_finish = true; }, PassStatus::ended,
       ending + fatal_write, 100000},
      {"the flush fails", [](FakeHost& h, auto&) { h.fail_flush = true; }, PassStatus::ended,
       ending + fatal_write, 100000},
      {"the name came to hold a piece",
       [](FakeHost& h, auto&) {
         h.on_finish = [](FakeHost& f) { f.files["o/REPORT.DOC"] = f.files["a/R.1"]; };
       },
       PassStatus::failure, ending + output_is_piece, 0, true},
      {"the name may not be replaced", [](FakeHost& h, auto&) { h.refuse_place = true; },
       PassStatus::failure, ending + refused, 0},
      {"the rename fails", [](FakeHost& h, auto&) { h.fail_place = true; }, PassStatus::ended,
       ending + fatal_write, 0},
  };
  for (const bool name_held : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (name_held ? ", over a file" : ", into a free name"));
      host = FakeHost();
      auto pieces = set;
      c.spoil(host, pieces);
      host.add_pieces("a/R.", pieces);
      const Bytes piece1 = *host.files["a/R.1"];
      const Bytes older = testing::to_bytes("an older file");
      auto held = std::make_shared<Bytes>(older);
      if (name_held) host.files["o/REPORT.DOC"] = held;
      const auto status = run();
      EXPECT_EQ(status, c.status);
      EXPECT_TRUE(host.printed.ends_with(c.printed_end)) << host.printed;
      EXPECT_EQ(*host.files["a/R.1"], piece1);
      EXPECT_EQ(*held, older);  // a link to what held the name keeps it
      if (host.outputs_placed == 1) {
        EXPECT_EQ(output(), original);
      } else if (c.neighbour_took_the_name) {
        EXPECT_EQ(host.files["o/REPORT.DOC"], host.files["a/R.1"]);
      } else if (name_held) {
        EXPECT_EQ(host.files["o/REPORT.DOC"], held);
      } else if (c.partial != 0) {
        EXPECT_EQ(output(), Bytes(original.begin(), original.begin() + c.partial));
        EXPECT_FALSE(host.finished.count("o/REPORT.DOC"));
      } else {
        EXPECT_FALSE(host.files.count("o/REPORT.DOC"));
      }
    }
  }
}

// Runs side by side that recreate one name each leave a whole file: one that
// finds the name taken between its look and its link replaces what took it.
TEST_F(JoinPass, ANameTakenByARunBesideItIsReplacedWhole) {
  host.add_pieces("a/R.", set);
  host.before_link = [](FakeHost& h, const std::string& path) {
    if (!h.files.count(path)) h.add(path, testing::to_bytes("the run beside"));
  };
  EXPECT_EQ(run(), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + opened("a/R.1") + opened("a/R.2"));
  EXPECT_EQ(output(), original);
}

TEST_F(JoinPass, OutputThatCannotBeCreated) {
  host.add_pieces("a/R.", set);
  host.refuse_create = true;
  EXPECT_EQ(run(), PassStatus::failure);
  EXPECT_TRUE(host.printed.starts_with(output_failed));
}

// The observer hears each piece's state from the pass, as the page draws it.
class Recorder : public PassObserver {
 public:
  void piece(const PieceEvent& event) override {
    heard += std::to_string(event.number) + ":" + std::string(piece_state_name(event.state)) +
             (event.header ? "" : "(no header)") + (event.last ? "(last) " : " ");
    if (event.header) last_name = event.header->file_name.data();
  }
  std::string heard;
  std::string last_name;
};

TEST_F(JoinPass, TheObserverHearsEachPiecesState) {
  const std::string good_0_1 = "0:opened 0:checked 1:opened 1:checked ";
  const struct {
    std::function<void(std::vector<PieceSpec>&)> spoil;
    std::string heard;
    int drop = -1;  // this piece is not there
  } cases[] = {
      {[](auto&) {}, good_0_1 + "2:opened 2:checked(last) "},
      {[](auto& p) { p[1].crc = 1; },
       "0:opened 0:checked 1:opened 1:checksum_failed 2:opened 2:checked(last) "},
      {[](auto&) {}, "0:opened 0:checked 1:missing(no header) ", 1},
      {[](auto&) {}, "0:missing(no header) ", 0},
      {[](auto& p) { p[2].piece_number = 7; }, good_0_1 + "2:wrong_number "},
      {[](auto& p) { p[2].version = 11; }, good_0_1 + "2:other_version "},
      {[](auto& p) { p[2].attributes = 0; }, good_0_1 + "2:other_set "},
      {[](auto& p) { p[0].compat_level = 11; }, "0:incompatible "},
      {[](auto& p) { p[0].file_name = testing::name_field("a/b"); }, "0:unsafe_name "},
      {[](auto& p) { p[1].cut_at = 20; }, "0:opened 0:checked 1:incorrect_length(no header) "},
      {[](auto& p) { p[1].data_length = -1; },
       "0:opened 0:checked 1:opened 1:incorrect_length(no header) "},
  };
  for (const auto& c : cases) {
    host = FakeHost();
    auto pieces = set;
    c.spoil(pieces);
    host.add_pieces("a/R.", pieces);
    if (c.drop >= 0) host.files.erase("a/R." + std::to_string(c.drop));
    Recorder recorder;
    run(PassMode::test, false, &recorder);
    EXPECT_EQ(recorder.heard, c.heard);
  }
}

TEST_F(JoinPass, TheObserverSeesTheHeaderAndAFailedRead) {
  host.add_pieces("a/R.", set);
  host.fail_read = 4;  // piece 0's second data block
  Recorder recorder;
  EXPECT_EQ(run(PassMode::test, false, &recorder), PassStatus::ended);
  EXPECT_EQ(recorder.heard, "0:opened 0:read_failed(no header) ");
  EXPECT_EQ(recorder.last_name, "REPORT.DOC");
}

TEST_F(JoinPass, TheObserverHearsAPieceAgainWhenItsDiskIsBrought) {
  host.add_pieces("a/R.", {set[0]});
  host.press("abc");  // the pause after piece 0, the answer to the open failure, the next pause
  host.on_key = [this](FakeHost& h, char) {
    if (h.keys_read != 2) return;
    h.add("a/R.1", testing::encode_piece(set[1]));
    h.add("a/R.2", testing::encode_piece(set[2]));
  };
  Recorder recorder;
  EXPECT_EQ(run(PassMode::restore, true, &recorder), PassStatus::success);
  EXPECT_EQ(recorder.heard,
            "0:opened 0:checked 1:missing(no header) 1:opened 1:checked 2:opened 2:checked(last) ");
  EXPECT_EQ(output(), original);
}

// Removable media: the three places where the user is asked for a disk.

TEST_F(JoinPass, PiecesSpreadOverDisksAppearAfterAKey) {
  host.add_pieces("a/R.", {set[0]});
  host.press("  ");
  host.on_key = [this](FakeHost& h, char) {
    const int next = h.keys_read;  // the first key brings disk 2, the second disk 3
    h.files.erase("a/R." + std::to_string(next - 1));
    h.add("a/R." + std::to_string(next), testing::encode_piece(set[next]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  EXPECT_EQ(host.printed,
            opened("a/R.0") + next_disk(1) + opened("a/R.1") + next_disk(2) + opened("a/R.2"));
  EXPECT_EQ(output(), original);
}

TEST_F(JoinPass, AFailedOpenAnsweredWithAKeyTriesTheSamePieceAgain) {
  host.add_pieces("a/R.", {set[0], set[1]});
  host.press(
      "\r"
      "\r"
      "\r");
  host.on_key = [this](FakeHost& h, char) {
    if (h.keys_read == 3) h.add("a/R.2", testing::encode_piece(set[2]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + opened("a/R.1") + next_disk(2) +
                              trying("a/R.2") + prompt_open_failed("a/R.2") + "\n" +
                              opened("a/R.2"));
  EXPECT_EQ(output(), original);
}

TEST_F(JoinPass, AWrongPieceNumberAskedAgainUntilTheRightDisk) {
  auto wrong = set[2];
  wrong.piece_number = 1;
  host.add_pieces("a/R.", {set[0], set[1], wrong});
  host.press("xyb");  // two pauses between pieces, then the answer to the wrong number
  host.on_key = [this](FakeHost& h, char key) {
    if (key == 'b') h.add("a/R.2", testing::encode_piece(set[2]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + opened("a/R.1") + next_disk(2) +
                              opened("a/R.2") + prompt_wrong_number("a/R.2") + "\n" +
                              opened("a/R.2"));
}

// A piece of another cut on the disk is a wrong disk: the same piece is asked
// for until the disk of this set is brought, and nothing of the other is used.
TEST_F(JoinPass, APieceOfAnotherSetAskedAgainUntilTheRightDisk) {
  auto foreign = set[1];
  foreign.file_date = testing::pack_date(2001, 1, 1);
  host.add_pieces("a/R.", {set[0], foreign});
  host.press("x\r\ry");  // the pause after piece 0, two answers, the pause after piece 1
  host.on_key = [this](FakeHost& h, char) {
    if (h.keys_read == 3) h.add("a/R.1", testing::encode_piece(set[1]));
    if (h.keys_read == 4) h.add("a/R.2", testing::encode_piece(set[2]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  const std::string asked = opened("a/R.1") + prompt_other_set("a/R.1") + "\n";
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + asked + asked + opened("a/R.1") +
                              next_disk(2) + opened("a/R.2"));
  EXPECT_EQ(output(), original);
  EXPECT_EQ(host.finished["o/REPORT.DOC"].file_date, set[2].file_date);
  // The other set's piece is closed before its disk may be taken out.
  EXPECT_NE(host.log.find("<close a/R.1>" + prompt_other_set("a/R.1") + "<key>"),
            std::string::npos);
}

// Piece 0 as first read is the set. The pass copies the piece 0 it first
// opened, so one that becomes another set's on the disk after that never
// reaches the output; where piece 0 is opened again, after a prompt, another
// set's is refused like any other piece.
TEST_F(JoinPass, PieceZeroSwappedAfterItsFirstReadIsAnotherSet) {
  class Swapping : public FakeHost {
   public:
    std::unique_ptr<InputFile> open_input(const std::string& path) override {
      auto opened = FakeHost::open_input(path);
      if (path == "a/R.0") {
        ++opened_0;
        add(path, testing::encode_piece(swapped));
      }
      return opened;
    }
    PieceSpec swapped;
    int opened_0 = 0;
  };
  PieceSpec other = set[0];
  other.file_name = testing::name_field("OTHER.DOC");
  for (PassMode mode : {PassMode::test, PassMode::restore}) {
    Swapping swapping;
    swapping.add_pieces("a/R.", set);
    swapping.swapped = other;
    RunState state;
    prepare_paths(state, "a/R.0", "o", swapping.conventions());
    state.copy_buffer = swapping.allocate(copy_buffer_size);
    EXPECT_EQ(join_pieces(state, swapping, mode), PassStatus::success);
    EXPECT_EQ(swapping.printed, opened("a/R.0") + opened("a/R.1") + opened("a/R.2"));
    EXPECT_EQ(swapping.opened_0, 1);
    if (mode == PassMode::restore) {
      ASSERT_TRUE(swapping.files.contains("o/REPORT.DOC"));
      EXPECT_EQ(*swapping.files["o/REPORT.DOC"], original);
    }
  }
  // On removable media: piece 0 first read carries the wrong number, the
  // disk put in next holds another set's piece 0, the one after the set's.
  PieceSpec misnumbered = set[0];
  misnumbered.piece_number = 7;
  host.add_pieces("a/R.", set);
  host.add("a/R.0", testing::encode_piece(misnumbered));
  host.press("\r\r\r\r");
  host.on_key = [&](FakeHost& h, char) {
    if (h.keys_read == 1) h.add("a/R.0", testing::encode_piece(other));
    if (h.keys_read == 2) h.add("a/R.0", testing::encode_piece(set[0]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + prompt_wrong_number("a/R.0") + "\n" + opened("a/R.0") +
                              prompt_other_set("a/R.0") + "\n" + opened("a/R.0") + next_disk(1) +
                              opened("a/R.1") + next_disk(2) + opened("a/R.2"));
  EXPECT_EQ(output(), original);
}

TEST_F(JoinPass, QuitAtAPromptClosesTheOutputAndFails) {
  enum Fault { missing, wrong_number, other_set };
  for (const char* typed : {"xq", "xQ", "x"}) {  // "x" alone: the input ends at the prompt
    for (Fault fault : {missing, wrong_number, other_set}) {
      host = FakeHost();
      auto pieces = set;
      if (fault == wrong_number) pieces[1].piece_number = 9;
      if (fault == other_set) pieces[1].file_name = testing::name_field("OTHER.DOC");
      host.add_pieces("a/R.", fault == missing ? std::vector{set[0]} : pieces);
      host.press(typed);
      EXPECT_EQ(run(PassMode::restore, true), PassStatus::failure) << typed;
      const std::string prompt = fault == missing ? trying("a/R.1") + prompt_open_failed("a/R.1")
                                 : fault == wrong_number
                                     ? opened("a/R.1") + prompt_wrong_number("a/R.1")
                                     : opened("a/R.1") + prompt_other_set("a/R.1");
      EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + prompt + closing) << typed;
      EXPECT_EQ(output(), set[0].data) << typed;
      EXPECT_FALSE(host.finished.count("o/REPORT.DOC"));
    }
  }
}

TEST_F(JoinPass, QOrEndOfInputBetweenPiecesGoesOn) {
  for (const char* typed : {"qQ", "q", ""}) {
    host = FakeHost();
    host.add_pieces("a/R.", set);
    host.press(typed);
    EXPECT_EQ(run(PassMode::restore, true), PassStatus::success) << typed;
    EXPECT_EQ(host.printed,
              opened("a/R.0") + next_disk(1) + opened("a/R.1") + next_disk(2) + opened("a/R.2"));
  }
}

// Each question is on the screen before its key is read, and a piece with the
// wrong number is closed before the user is asked to change its disk.
TEST_F(JoinPass, EveryPromptIsShownBeforeItsKeyIsRead) {
  host.add_pieces("a/R.", {set[0]});
  host.press("abcd");
  host.on_key = [this](FakeHost& h, char) {
    auto wrong = set[1];
    wrong.piece_number = 5;
    if (h.keys_read == 2) h.add("a/R.1", testing::encode_piece(wrong));
    if (h.keys_read == 3) h.add("a/R.1", testing::encode_piece(set[1]));
    if (h.keys_read == 4) h.add("a/R.2", testing::encode_piece(set[2]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  const auto shown = [](const std::string& path) {
    return "Trying to open " + path + " ...<open " + path + ">Succeeded\n<close " + path + ">";
  };
  // Piece 0 is opened once, before its name is known, and copied after.
  EXPECT_EQ(host.log, "<open a/R.0>Trying to open a/R.0 ...Succeeded\n<close a/R.0>" +
                          prompt_next("a/R.1") + "<key>\n" + trying("a/R.1") +
                          prompt_open_failed("a/R.1") + "<key>\n" + shown("a/R.1") +
                          prompt_wrong_number("a/R.1") + "<key>\n" + shown("a/R.1") +
                          prompt_next("a/R.2") + "<key>\n" + shown("a/R.2"));
  EXPECT_EQ(output(), original);
}

TEST_F(JoinPass, TheChecksumWarningComesBeforeTheNextDiskPrompt) {
  set[1].crc = 0x1234;
  host.add_pieces("a/R.", set);
  host.press("xy");
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::failure);
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + opened("a/R.1") + crc_failed("a/R.1") +
                              next_disk(2) + opened("a/R.2"));
  EXPECT_EQ(output(), original);
}

// Neither a missing piece 0 nor a piece of another version can be put right by
// changing disks, so neither asks for one.
TEST_F(JoinPass, NoPromptForAMissingPiece0OrAnotherVersionEvenOnRemovableMedia) {
  const struct {
    const char* what;
    void (*spoil)(std::vector<PieceSpec>&);
    bool drop_piece_0;
    std::string printed;
    int keys_read;
  } cases[] = {
      {"no piece 0", [](auto&) {}, true, first_missing + short_usage, 0},
      {"other version in piece 1", [](auto& s) { s[1].version = 11; }, false,
       opened("a/R.0") + next_disk(1) + opened("a/R.1") + other_version("a/R.1"), 1},
      {"other version in piece 2", [](auto& s) { s[2].version = 9; }, false,
       opened("a/R.0") + next_disk(1) + opened("a/R.1") + next_disk(2) + opened("a/R.2") +
           other_version("a/R.2"),
       2},
  };
  for (const auto& c : cases) {
    host = FakeHost();
    auto pieces = set;
    c.spoil(pieces);
    host.add_pieces("a/R.", pieces);
    if (c.drop_piece_0) host.files.erase("a/R.0");
    host.press("xyzw");  // keys a wrong prompt would take
    EXPECT_EQ(run(PassMode::restore, true), PassStatus::failure) << c.what;
    EXPECT_EQ(host.printed, c.printed) << c.what;
    EXPECT_EQ(host.keys_read, c.keys_read) << c.what;
    EXPECT_TRUE(host.finished.empty()) << c.what;
  }
}

TEST_F(JoinPass, FixedMediaNeverPrompts) {
  set[1].piece_number = 5;
  host.add_pieces("a/R.", set);
  EXPECT_EQ(run(PassMode::restore, false), PassStatus::failure);
  EXPECT_EQ(host.printed, opened("a/R.0") + opened("a/R.1") + wrong_number);
  EXPECT_EQ(host.keys_read, 0);
}

// An output on removable media too: at every disk prompt, the data written
// so far is flushed and under a hidden name, the file system synced, and no
// file or directory of the output held, so its disk can be taken out; after
// the key the run goes on in the same file.
TEST_F(JoinPass, AnOutputOnRemovableMediaLetsGoOfItsDiskAtEveryPrompt) {
  auto foreign = set[1];
  foreign.file_name = testing::name_field("OTHER.DOC");
  auto wrong = set[1];
  wrong.piece_number = 5;
  host.drive_of_directory["o/"] = DriveClass::removable;
  host.add_pieces("a/R.", {set[0]});
  host.press("abcde");
  struct Seen {
    int directories, files, flushes, syncs;
    std::vector<std::string> names;
    std::size_t aside;  // bytes under the hidden name
  };
  std::vector<Seen> seen;
  host.on_key = [&](FakeHost& h, char) {
    Seen now{h.directories_held, h.outputs_held, h.file_flushes, h.file_system_syncs, {}, 0};
    for (const auto& [path, bytes] : h.files)
      if (path.starts_with("o/")) {
        now.names.push_back(path);
        now.aside = bytes->size();
      }
    seen.push_back(now);
    if (h.keys_read == 2) h.add("a/R.1", testing::encode_piece(foreign));
    if (h.keys_read == 3) h.add("a/R.1", testing::encode_piece(wrong));
    if (h.keys_read == 4) h.add("a/R.1", testing::encode_piece(set[1]));
    if (h.keys_read == 5) h.add("a/R.2", testing::encode_piece(set[2]));
  };
  EXPECT_EQ(run(PassMode::restore, true), PassStatus::success);
  EXPECT_EQ(host.printed, opened("a/R.0") + next_disk(1) + trying("a/R.1") +
                              prompt_open_failed("a/R.1") + "\n" + opened("a/R.1") +
                              prompt_other_set("a/R.1") + "\n" + opened("a/R.1") +
                              prompt_wrong_number("a/R.1") + "\n" + opened("a/R.1") + next_disk(2) +
                              opened("a/R.2"));
  ASSERT_EQ(seen.size(), 5u);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const std::size_t written = k < 4 ? 40000 : 80000;
    EXPECT_EQ(seen[k].directories, 0) << k;
    EXPECT_EQ(seen[k].files, 0) << k;
    EXPECT_EQ(seen[k].flushes, static_cast<int>(k + 1)) << k;
    EXPECT_EQ(seen[k].syncs, static_cast<int>(k + 1)) << k;
    EXPECT_EQ(seen[k].names, std::vector<std::string>{"o/.meldry-down-1"}) << k;
    EXPECT_EQ(seen[k].aside, written) << k;
  }
  EXPECT_EQ(output(), original);
  EXPECT_EQ(host.files.size(), 4u);  // the pieces and the file: no hidden name is left
  EXPECT_EQ(host.outputs_held, 0);
}

// How a run with its output let go ends: one stopped at a prompt ends as any
// other failed run (its data takes the free name); one whose output cannot
// be let go, or is not there as it was left after the key (another disk, the
// file edited meanwhile), is a write error that adds nothing to the file.
TEST_F(JoinPass, AnOutputLetGoEndsAsAFailedRunOrAWriteError) {
  enum class Away { kept, changed, edited };
  const struct {
    const char* what;
    const char* keys;
    bool fail_put_down;
    Away away;
    PassStatus status;
    std::string after_prompt;
    std::vector<std::string> names;  // under o/ afterwards
  } cases[] = {
      {"q at a prompt",
       "xq",
       false,
       Away::kept,
       PassStatus::failure,
       "\n" + trying("a/R.1") + prompt_open_failed("a/R.1") + closing,
       {"o/REPORT.DOC"}},
      {"not let go", "x", true, Away::kept, PassStatus::ended, fatal_write, {"o/REPORT.DOC"}},
      {"another disk after the key",
       "x",
       false,
       Away::changed,
       PassStatus::ended,
       "\n" + fatal_write,
       {}},
      {"the file edited while out",
       "x",
       false,
       Away::edited,
       PassStatus::ended,
       "\n" + fatal_write,
       {"o/.meldry-down-1"}},
  };
  const Bytes edit = testing::to_bytes("edited");
  for (const auto& c : cases) {
    host = FakeHost();
    host.drive_of_directory["o/"] = DriveClass::removable;
    host.add_pieces("a/R.", {set[0]});
    host.press(c.keys);
    host.fail_put_down = c.fail_put_down;
    std::map<std::string, std::shared_ptr<Bytes>> taken_out;
    host.on_key = [&](FakeHost& h, char) {
      if (c.away == Away::edited) {
        Bytes& hidden = *h.files.at("o/.meldry-down-1");
        hidden.insert(hidden.end(), edit.begin(), edit.end());
      }
      if (c.away != Away::changed) return;
      for (auto it = h.files.begin(); it != h.files.end();)
        it = it->first.starts_with("o/") ? (taken_out.insert(*it), h.files.erase(it)) : ++it;
    };
    EXPECT_EQ(run(PassMode::restore, true), c.status) << c.what;
    const std::string first_prompt = c.fail_put_down ? "" : prompt_next("a/R.1");
    EXPECT_EQ(host.printed, opened("a/R.0") + first_prompt + c.after_prompt) << c.what;
    std::vector<std::string> names;
    for (const auto& [path, bytes] : host.files)
      if (path.starts_with("o/")) names.push_back(path);
    EXPECT_EQ(names, c.names) << c.what;
    if (c.away == Away::kept) {
      EXPECT_EQ(output(), set[0].data) << c.what;
    }
    if (c.away == Away::edited) {  // as the user left it: nothing of the run's was added
      Bytes edited = set[0].data;
      edited.insert(edited.end(), edit.begin(), edit.end());
      EXPECT_EQ(*host.files.at("o/.meldry-down-1"), edited) << c.what;
    }
    if (c.away == Away::changed) {  // the disk taken out keeps the data under the hidden name
      ASSERT_EQ(taken_out.size(), 1u) << c.what;
      EXPECT_TRUE(taken_out.begin()->first.starts_with("o/.meldry-down-")) << c.what;
      EXPECT_EQ(*taken_out.begin()->second, set[0].data) << c.what;
    }
    EXPECT_EQ(host.outputs_held, 0) << c.what;
  }
}

// Over an existing file the name is checked against the pieces twice, at
// the start and right before it is taken: by identity alone where the
// directory vouches for the identities, else by each piece's path too.
TEST_F(JoinPass, PiecePathsAreComparedOnlyWhereIdentitiesCannotVouch) {
  for (const bool vouch : {false, true}) {
    host = FakeHost();
    host.ids_vouch = vouch;
    host.add_pieces("a/R.", set);
    host.add("o/REPORT.DOC", Bytes{std::byte{1}});
    EXPECT_EQ(run(), PassStatus::success) << vouch;
    EXPECT_EQ(output(), original) << vouch;
    EXPECT_EQ(host.reaches_asked, vouch ? 0 : 2 * 3) << vouch;
  }
}

// A free name the file system cannot store is refused before any data is
// copied, as the rename at the end would refuse it; one that holds a file
// is not asked about.
TEST_F(JoinPass, ANameTheFileSystemRefusesIsRefusedBeforeCopying) {
  for (const bool held : {false, true}) {
    host = FakeHost();
    host.add_pieces("a/R.", set);
    host.refused_names.insert("REPORT.DOC");
    if (held) host.add("o/REPORT.DOC", Bytes{std::byte{1}});
    EXPECT_EQ(run(), held ? PassStatus::success : PassStatus::failure) << held;
    EXPECT_EQ(host.names_probed, held ? 0 : 1) << held;
    if (!held) {
      EXPECT_EQ(host.printed, output_failed + short_usage);
      EXPECT_EQ(host.asides, 0);
      EXPECT_FALSE(host.files.count("o/REPORT.DOC"));
    }
  }
}

}  // namespace
}  // namespace meldry
