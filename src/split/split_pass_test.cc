// The split pass on the in-memory host: its bytes against the tests' own
// piece writer, sizes and the piece limit, dates, refusals, the disk prompts,
// and no partial set after a failure.
#include "split/split_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "pieces/layout.h"
#include "support/fake_host.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::FakeHost;
using testing::PieceSpec;

class SplitPass : public ::testing::Test {
 protected:
  void SetUp() override { host.add("in/report.txt", original); }

  int split(std::uint64_t size, const std::string& name = "", const std::string& dir = "out") {
    return split_file(host, SplitRequest{"in/report.txt", dir, size, name});
  }
  // The piece files the pass left, by number.
  std::vector<Bytes> pieces(const std::string& base = "out/REPORT.") {
    std::vector<Bytes> found;
    while (host.files.count(base + std::to_string(found.size())))
      found.push_back(*host.files[base + std::to_string(found.size())]);
    return found;
  }
  // What the tests' piece writer makes of the original at this data size.
  std::vector<Bytes> expected(std::size_t each, std::uint16_t attributes = 0x20) {
    std::vector<std::size_t> sizes(original.size() / each - (original.size() % each == 0), each);
    std::vector<Bytes> files;
    for (PieceSpec piece : testing::split(original, sizes)) {
      piece.file_name = testing::name_field("REPORT.TXT");
      piece.attributes = attributes;
      piece.file_date = testing::pack_date(1994, 6, 1);
      piece.file_time = testing::pack_time(12, 0, 0);
      files.push_back(testing::encode_piece(piece));
    }
    return files;
  }
  std::size_t file_count() const { return host.files.size(); }

  FakeHost host;
  const Bytes original = testing::pattern_bytes(10'000);
};

TEST_F(SplitPass, WritesTheBytesThePieceWriterWrites) {
  EXPECT_EQ(split(4050), 0);
  EXPECT_EQ(pieces(), expected(4000));
  EXPECT_EQ(host.outputs_placed, 3);
  EXPECT_EQ(*host.files["in/report.txt"], original);
}

// Every piece file at most the size asked for, and the fewest pieces that do it.
TEST_F(SplitPass, SizesAndThePieceLimit) {
  const struct {
    std::size_t length;
    std::uint64_t size;
    std::size_t count;  // 0: refused
  } cases[] = {
      {0, 51, 1},          {1, 51, 1},          {2, 51, 2},
      {10'000, 10'050, 1}, {10'001, 10'050, 2}, {10'000, 1'457'664, 1},
      {256, 51, 256},      {257, 51, 0},        {2560, 60, 256},
      {2561, 60, 0},
  };
  for (const auto& c : cases) {
    host = FakeHost{};
    host.add("in/report.txt", testing::pattern_bytes(c.length));
    const int status = split(c.size);
    EXPECT_EQ(status, c.count == 0 ? 1 : 0) << c.length << " at " << c.size;
    const auto written = pieces();
    EXPECT_EQ(written.size(), c.count) << c.length << " at " << c.size;
    std::size_t data = 0;
    for (const Bytes& piece : written) {
      EXPECT_LE(piece.size(), c.size);
      data += piece.size() - piece_overhead;
    }
    if (c.count) {
      EXPECT_EQ(data, c.length);
    }
  }
}

// meldry joins a piece only while its data stays under 2^30 bytes, whatever
// size is asked for, so one set holds at most 256 such pieces.
TEST(PieceCount, DataStaysUnderTheJoinersLimit) {
  const std::uint64_t most = data_length_limit - 1;
  const std::uint64_t huge = std::uint64_t{4} << 30;
  EXPECT_EQ(pieces_needed(most, huge), 1u);
  EXPECT_EQ(pieces_needed(most + 1, huge), 2u);
  EXPECT_EQ(pieces_needed(256 * most, huge), 256u);
  EXPECT_EQ(pieces_needed(256 * most + 1, huge), 257u);
}

TEST_F(SplitPass, TooManyPiecesNamesTheSmallestSizeBeforeWriting) {
  EXPECT_EQ(split(80), 1);
  EXPECT_NE(host.printed.find("would need 334 pieces of 80 bytes; a set has at most 256.\n"
                              "The smallest piece size that works is 90 bytes: give -s 90"),
            std::string::npos)
      << host.printed;
  EXPECT_EQ(host.writes, 0);
  EXPECT_EQ(split(89), 1);  // 39 bytes of data a piece would take 257
  EXPECT_EQ(host.writes, 0);
  EXPECT_EQ(split(90), 0);
  EXPECT_EQ(pieces().size(), 250u);
}

TEST_F(SplitPass, NameGivenOrRefusedWithAHintAtN) {
  EXPECT_EQ(split(4050, "notes.doc"), 0);
  EXPECT_EQ(pieces("out/NOTES.").size(), 3u);
  EXPECT_EQ(std::string(parse_header(std::span<const std::byte, header_size>(
                                         pieces("out/NOTES.")[0].data(), header_size))
                            .file_name.data()),
            "NOTES.DOC");
  for (const char* bad : {"a long name.txt", "two.dots.txt"}) {
    host.printed.clear();
    EXPECT_EQ(split(4050, bad), 1);
    EXPECT_NE(host.printed.find("cannot be an MS-DOS name"), std::string::npos) << bad;
    EXPECT_NE(host.printed.find("-n"), std::string::npos) << bad;
  }
  EXPECT_EQ(host.outputs_placed, 3);
}

TEST_F(SplitPass, DatesOutsideDosYearsAreClampedAndSaid) {
  const struct {
    CivilTime modified;
    std::uint16_t date, time;
    std::string_view said;
  } cases[] = {
      {{1979, 12, 31, 23, 59, 59}, testing::pack_date(1980, 1, 1), 0, "before 1980"},
      {{1980, 1, 1, 0, 0, 1}, testing::pack_date(1980, 1, 1), 0, ""},
      {{2120, 5, 5, 5, 5, 5},
       testing::pack_date(2107, 12, 31),
       testing::pack_time(23, 59, 58),
       "after 2107"},
  };
  for (const auto& c : cases) {
    host = FakeHost{};
    host.add("in/report.txt", original);
    host.facts["in/report.txt"] = {original.size(), 0x20, c.modified};
    ASSERT_EQ(split(20'000), 0);
    const PieceHeader h =
        parse_header(std::span<const std::byte, header_size>(pieces()[0].data(), header_size));
    EXPECT_EQ(h.file_date, c.date) << c.modified.year;
    EXPECT_EQ(h.file_time, c.time) << c.modified.year;
    EXPECT_EQ(host.printed.find("MS-DOS cannot store") != std::string::npos, !c.said.empty());
    if (!c.said.empty()) {
      EXPECT_NE(host.printed.find(c.said), std::string::npos);
    }
  }
}

TEST_F(SplitPass, APieceThatWouldBeTheInputIsRefusedBeforeWriting) {
  host.files["out/REPORT.1"] = host.files["in/report.txt"];
  EXPECT_EQ(split(4050), 1);
  EXPECT_NE(host.printed.find("Piece out/REPORT.1 would replace the input file."),
            std::string::npos);
  EXPECT_EQ(host.writes, 0);
  EXPECT_EQ(*host.files["in/report.txt"], original);
}

// Piece names the file system cannot store are refused before any data is
// written; each length of name is asked about once, not each piece.
TEST_F(SplitPass, PieceNamesTheFileSystemRefusesAreRefusedBeforeWriting) {
  EXPECT_EQ(split(950), 0);  // REPORT.0 to REPORT.9, then REPORT.10 and REPORT.11
  EXPECT_EQ(host.names_probed, 2);

  host = FakeHost();
  SetUp();
  host.refused_names.insert("REPORT.0");
  EXPECT_EQ(split(4050), 1);
  EXPECT_NE(host.printed.find("Unable to create out/REPORT.0."), std::string::npos);
  EXPECT_EQ(host.writes, 0);
  EXPECT_TRUE(pieces().empty());
}

TEST_F(SplitPass, FixedMediaRefuseTooLittleRoomAndAnInvalidDirectory) {
  host.free_space = 10'149;  // the set takes 10150
  EXPECT_EQ(split(4050), 1);
  EXPECT_NE(host.printed.find("has 10149 bytes free; the pieces need 10150 bytes."),
            std::string::npos);
  host.free_space = 10'150;
  host.drive = DriveClass::no_such_drive;
  EXPECT_EQ(split(4050), 1);
  EXPECT_NE(host.printed.find("Output directory out/ does not exist."), std::string::npos);
  EXPECT_EQ(host.writes, 0);
}

// A host with drive letters classifies the output by its drive alone; a
// directory that is not there is still refused before anything is written.
TEST_F(SplitPass, AMissingOutputDirectoryIsRefusedFirstOnAHostWithDriveLetters) {
  host.spelling = dos_conventions;
  host.drives = FakeHost::Drives{};
  host.drives->answers[3] = 1;  // C: is fixed
  const struct {
    OpenFault fault;
    int status;
  } cases[] = {{OpenFault::missing, 1}, {OpenFault::not_a_directory, 1}, {OpenFault::directory, 0}};
  for (const auto& c : cases) {
    host.printed.clear();
    host.open_faults["C:\\OUT\\"] = c.fault;
    EXPECT_EQ(split(4050, "", "C:\\OUT"), c.status) << host.printed;
    EXPECT_EQ(host.printed.find("Output directory C:\\OUT\\ does not exist.  Aborted.\n") !=
                  std::string::npos,
              c.status == 1)
        << host.printed;
  }
  EXPECT_EQ(host.outputs_placed, 3);
}

TEST_F(SplitPass, AnInputThatCannotBeOpenedSaysWhy) {
  const struct {
    OpenFault fault;
    std::string_view why;
  } cases[] = {{OpenFault::missing, "there is no such file"},
               {OpenFault::not_a_directory, "a part of its path is no directory"},
               {OpenFault::no_permission, "you may not read it"},
               {OpenFault::directory, "it is a directory"},
               {OpenFault::not_regular, "it is a device, a FIFO or a socket"},
               {OpenFault::other, "the system refused to open it"}};
  host.refuse_open.insert("in/report.txt");
  for (const auto& c : cases) {
    host.printed.clear();
    host.open_faults["in/report.txt"] = c.fault;
    EXPECT_EQ(split(4050), 1);
    EXPECT_EQ(host.printed,
              "Unable to open input file in/report.txt: " + std::string(c.why) + ".  Aborted.\n");
  }
}

// One piece, one byte: counts in the singular.
TEST_F(SplitPass, OneIsSaidInTheSingular) {
  EXPECT_EQ(split(20'000), 0);
  EXPECT_NE(host.printed.find("(10000 bytes) into 1 piece stored as REPORT.TXT.\n"),
            std::string::npos)
      << host.printed;
  EXPECT_NE(host.printed.find("The 1 piece of REPORT.TXT is written.\n"), std::string::npos);
  host.add("in/report.txt", Bytes(1));
  host.printed.clear();
  EXPECT_EQ(split(20'000), 0);
  EXPECT_NE(host.printed.find("(1 byte) into 1 piece"), std::string::npos) << host.printed;
}

// The joiner takes less than 1 GiB of data in one piece; a larger -s is
// capped, and said so.
TEST_F(SplitPass, APieceSizeBeyondWhatAPieceCarriesIsCappedAndSaid) {
  const std::string note =
      "A piece carries at most 1073741823 bytes of data: each piece is at most 1073741873 "
      "bytes.\n";
  EXPECT_EQ(split(2000ull << 20), 0);
  EXPECT_NE(host.printed.find(note), std::string::npos) << host.printed;
  host.printed.clear();
  EXPECT_EQ(split(1073741873), 0);
  EXPECT_EQ(host.printed.find("carries at most"), std::string::npos) << host.printed;
}

// On a terminal the share written so far follows "Writing ..." and is wiped
// before "Done"; anywhere else the line is as it always was.
TEST_F(SplitPass, AFigureShowsThePieceWrittenOnATerminalOnly) {
  // Two whole blocks of 512 KiB and a part.
  host.add("in/report.txt", testing::pattern_bytes(1'300'000));
  for (const bool terminal : {true, false}) {
    host.terminal = terminal;
    host.printed.clear();
    EXPECT_EQ(split(2'000'000), 0);
    const std::string line = terminal ? "Writing out/REPORT.0 ... 40%\b\b\b\b 80%\b\b\b\b100%"
                                        "\b\b\b\b    \b\b\b\bDone\n"
                                      : "Writing out/REPORT.0 ...Done\n";
    EXPECT_NE(host.printed.find(line), std::string::npos) << host.printed;
  }
}

// On fixed media the set is written aside whole before any piece takes its
// name. A cut that fails or is stopped at any point leaves nothing of the new
// set, partial piece included, and an older set of the same base exactly as
// it was, its piece beyond the new set's last included; one that succeeds
// replaces the older set whole and removes that piece.
TEST_F(SplitPass, ASetReplacesAnOlderOneWholeOrNotAtAll) {
  const std::string nothing = "No piece of the set is left behind.  Aborted.\n";
  const std::string kept = "The pieces that were there before are as they were.\n";
  const struct {
    const char* what;
    std::function<void(FakeHost&)> spoil;
    std::string printed_end;
  } cases[] = {
      {"placed", [](FakeHost&) {}, "The 3 pieces of REPORT.TXT are written.\n"},
      {"a short write", [](FakeHost& h) { h.short_write = 2; }, "destination disk.\n"},
      {"a failed read", [](FakeHost& h) { h.fail_read = 3; }, "Check the disk.\n"},
      {"a failed close", [](FakeHost& h) { h.fail_finish = true; }, "destination disk.\n"},
      {"a failed flush", [](FakeHost& h) { h.fail_flush = true; }, "destination disk.\n"},
      {"one sync for every flush", [](FakeHost& h) { h.syncs_alone = true; },
       "The 3 pieces of REPORT.TXT are written.\n"},
      {"a failed sync for every flush",
       [](FakeHost& h) {
         h.syncs_alone = true;
         h.fail_sync = true;
       },
       "Unable to write data to out/REPORT.0.  Check the destination disk.\n"},
      {"no file aside", [](FakeHost& h) { h.refuse_create = true; }, "destination disk.\n"},
      {"a stop asked", [](FakeHost& h) { h.stop_at_write = 2; }, "Stopped at a signal.\n"},
      {"a refused rename", [](FakeHost& h) { h.refuse_place = true; },
       "may not be replaced.  Check the destination disk.\n"},
      {"a failed rename", [](FakeHost& h) { h.fail_place = true; },
       "Unable to write data to out/REPORT.0.  Check the destination disk.\n"},
  };
  for (const bool over_older : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (over_older ? ", over an older set" : ""));
      host = FakeHost{};
      host.add("in/report.txt", original);
      std::map<std::string, std::shared_ptr<Bytes>> older;
      if (over_older)
        for (int n = 0; n < 4; ++n) {
          const std::string path = "out/REPORT." + std::to_string(n);
          host.add(path, testing::to_bytes("older piece " + std::to_string(n)));
          older[path] = host.files[path];
        }
      const Bytes before_each = over_older ? *older["out/REPORT.0"] : Bytes{};
      c.spoil(host);
      const int status = split(4050);
      const std::string end = status == 0  ? c.printed_end
                              : over_older ? c.printed_end + nothing + kept
                                           : c.printed_end + nothing;
      EXPECT_TRUE(host.printed.ends_with(end)) << host.printed;
      if (status == 0) {
        EXPECT_EQ(pieces("out/REPORT."), expected(4000));
        EXPECT_FALSE(host.files.count("out/REPORT.3"));
        EXPECT_EQ(file_count(), 4u);
        continue;
      }
      EXPECT_EQ(status, 1);
      EXPECT_EQ(host.outputs_placed, 0);
      if (over_older) {
        EXPECT_EQ(file_count(), 5u);
        for (const auto& [path, bytes] : older) EXPECT_EQ(host.files[path], bytes) << path;
        EXPECT_EQ(*older["out/REPORT.0"], before_each);
      } else {
        EXPECT_EQ(file_count(), 1u);
      }
    }
  }
}

// A cut over an older set removes its recovery files, known in any case as
// meldry knows them, but none that names a file the new set writes: a host
// blind to case would lose a new volume with it.
TEST_F(SplitPass, AnOlderSetsRecoveryFilesGoInAnyCaseButTheNewSetsStay) {
  const struct {
    const char* what;
    HostConventions spelling;
    std::string directory;
    bool case_blind;
  } hosts[] = {{"POSIX", posix_conventions, "out/", false},
               {"Windows", dos_conventions, "out\\", true}};
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.what);
    host = FakeHost{};
    host.spelling = h.spelling;
    host.add("in/report.txt", original);
    const struct {
      std::string name;
      bool removed;
    } older[] = {
        {"report.vol0+1.par2", !h.case_blind},  // a new volume's name, in another case
        {"REPORT.PAR2", !h.case_blind},         // the new index's name, in another case
        {"Report.vol7+1.par2", true},          {"REPORT.vol0+3.par2", true},
        {"OTHER.vol0+1.par2", false},          {"REPORT.par2.txt", false},
    };
    for (const auto& o : older) host.add(h.directory + o.name, testing::to_bytes("older"));
    ASSERT_EQ(split_file(host, SplitRequest{"in/report.txt", "out", 4050, "", 2}), 0)
        << host.printed;
    for (const auto& o : older)
      EXPECT_EQ(host.files.count(h.directory + o.name), o.removed ? 0u : 1u) << o.name;
    EXPECT_TRUE(host.files.count(h.directory + "REPORT.vol1+1.par2"));
  }
}

// The recovery files are written aside with the pieces and take their names
// with them, or, when anything fails on the way, none of them does.
TEST_F(SplitPass, RecoveryVolumesGoWithTheSetOrNotAtAll) {
  const auto cut = [&](const std::function<void(FakeHost&)>& spoil) {
    host = FakeHost{};
    host.add("in/report.txt", original);
    host.add("out/REPORT.5", testing::to_bytes("an older piece"));
    spoil(host);
    return split_file(host, SplitRequest{"in/report.txt", "out", 4050, "", 2});
  };
  ASSERT_EQ(cut([](FakeHost&) {}), 0) << host.printed;
  EXPECT_NE(host.printed.find("Cutting in/report.txt (10000 bytes) into 4 pieces stored as "
                              "REPORT.TXT.\n4 pieces and 2 recovery volumes: any 2 disks may be "
                              "lost.\nEach piece carries 2774 bytes of data, so that a recovery "
                              "volume fits on a disk like a piece.\n"),
            std::string::npos)
      << host.printed;
  std::vector<std::string> names;
  for (const auto& [path, bytes] : host.files) {
    if (!path.starts_with("out/")) continue;
    names.push_back(path);
    EXPECT_LE(bytes->size(), 4050u) << path;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"out/REPORT.0", "out/REPORT.1", "out/REPORT.2",
                                             "out/REPORT.3", "out/REPORT.par2",
                                             "out/REPORT.vol0+1.par2", "out/REPORT.vol1+1.par2"}));
  // The last write of a whole run and the read before the last (which finds
  // the input's end) fall in the volumes.
  const int reads = host.reads - 1;
  const int writes = host.writes;
  const struct {
    const char* what;
    std::function<void(FakeHost&)> spoil;
    std::string said;
  } cases[] = {
      {"a failed read", [&](FakeHost& h) { h.fail_read = reads; }, "Check the disk.\n"},
      {"a short write", [&](FakeHost& h) { h.short_write = writes; }, "destination disk.\n"},
      {"a stop asked", [&](FakeHost& h) { h.stop_at_write = writes; }, "Stopped at a signal.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cut(c.spoil), 1);
    EXPECT_NE(host.printed.find(c.said + "No piece of the set is left behind.  Aborted.\n"),
              std::string::npos)
        << host.printed;
    EXPECT_EQ(host.outputs_placed, 0);
    EXPECT_EQ(file_count(), 2u);  // the input and the older piece
  }
}

TEST_F(SplitPass, RecoveryVolumesNeedRoomBesideTheSetsPackets) {
  EXPECT_EQ(split_file(host, SplitRequest{"in/report.txt", "out", 400, "", 1}), 1);
  EXPECT_NE(host.printed.find("A recovery volume cannot fit in 400 bytes beside the packets"),
            std::string::npos)
      << host.printed;
  EXPECT_EQ(file_count(), 1u);
}

// A free name that a neighbour takes while the set takes its names holds no
// older piece: the set gives up rather than replace it, and every older piece
// and the neighbour's file stay as they were.
TEST_F(SplitPass, ANameTakenMeanwhileIsNotReplacedByTheSet) {
  host.add("in/report.txt", original);
  std::map<std::string, std::shared_ptr<Bytes>> before;
  for (int n = 0; n < 2; ++n) {
    const std::string path = "out/REPORT." + std::to_string(n);
    host.add(path, testing::to_bytes("older piece " + std::to_string(n)));
    before[path] = host.files[path];
  }
  host.before_link = [&before](FakeHost& h, const std::string& path) {
    if (path != "out/REPORT.2" || h.files.count(path)) return;
    h.add(path, testing::to_bytes("the neighbour's"));
    before[path] = h.files[path];
  };
  EXPECT_EQ(split(4050), 1);
  for (const auto& [path, bytes] : before) EXPECT_EQ(host.files[path], bytes) << path;
  EXPECT_EQ(*host.files["out/REPORT.2"], testing::to_bytes("the neighbour's"));
  EXPECT_EQ(host.outputs_placed, 0);
}

// Whichever piece fails to take its name, or an older piece cannot be kept
// aside, every older piece that the pieces before it replaced takes its name
// back: the older set is exactly as it was, with nothing hidden beside it.
TEST_F(SplitPass, AFailureWhilePlacingPutsEveryOlderPieceBack) {
  const std::string end =
      "  Check the destination disk.\nNo piece of the set is left behind.  Aborted.\n"
      "The pieces that were there before are as they were.\n";
  for (const int older_count : {2, 4})
    for (const int fail_at : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::to_string(older_count) + " older pieces, naming " +
                   std::to_string(fail_at) + " fails");
      host = FakeHost{};
      host.add("in/report.txt", original);
      std::map<std::string, std::shared_ptr<Bytes>> older;
      for (int n = 0; n < older_count; ++n) {
        const std::string path = "out/REPORT." + std::to_string(n);
        host.add(path, testing::to_bytes("older " + std::to_string(n)));
        older[path] = host.files[path];
      }
      host.fail_place_at = fail_at;
      host.refuse_keep = fail_at == 0;
      EXPECT_EQ(split(4050), 1);
      EXPECT_TRUE(host.printed.ends_with(end)) << host.printed;
      EXPECT_EQ(file_count(), older.size() + 1);
      for (const auto& [path, bytes] : older) EXPECT_EQ(host.files[path], bytes) << path;
    }
}

// A failed flush of the directory once the pieces took their names never
// says the older set is kept: the names are the new set's.
TEST_F(SplitPass, AFailedDirectoryFlushAfterTheNamesSaysTrulyWhatIsLeft) {
  for (int n = 0; n < 4; ++n)
    host.add("out/REPORT." + std::to_string(n), testing::to_bytes("older " + std::to_string(n)));
  host.fail_directory_flush = 1;
  EXPECT_EQ(split(4050), 1);
  EXPECT_EQ(host.printed.find("as they were"), std::string::npos) << host.printed;
  EXPECT_TRUE(
      host.printed.ends_with("out/REPORT.2.  Check the destination disk.\n"
                             "The pieces of the new set have their names but may not be "
                             "on the disk.  Aborted.\n"))
      << host.printed;
  EXPECT_EQ(pieces(), expected(4000));
  EXPECT_EQ(file_count(), 4u);
}

// Where one sync of the file system stands for every flush, a set is put on
// the disk by one before its first name and one after its last, and no piece
// or directory is flushed on its own but the last flush, after the removals.
TEST_F(SplitPass, OneSyncBeforeTheNamesAndOneAfterStandForEveryFlush) {
  for (int n = 0; n < 5; ++n)
    host.add("out/REPORT." + std::to_string(n), testing::to_bytes("older " + std::to_string(n)));
  host.syncs_alone = true;
  host.journal.emplace();
  EXPECT_EQ(split(4050), 0);
  std::string steps;
  for (const auto& call : *host.journal)
    for (const char* step : {"sync", "flush", "rename", "link new", "remove"})
      if (call.line.starts_with(step)) steps += std::string(step) + ' ';
  EXPECT_EQ(steps, "sync rename rename rename sync remove remove flush ");
  EXPECT_EQ(host.file_flushes, 0);
  EXPECT_EQ(pieces(), expected(4000));
}

// An input that changes in place while it is cut, its size the same, is
// refused as one that grew.
TEST_F(SplitPass, AnInputChangedInPlaceIsRefused) {
  host.on_read = [](FakeHost& h) {
    if (h.reads == 2) h.facts["in/report.txt"] = FileFacts{10000, 0x20, {1994, 6, 1, 12, 0, 0}, 7};
  };
  EXPECT_EQ(split(4050), 1);
  EXPECT_TRUE(host.printed.ends_with(
      "\nin/report.txt changed while it was cut.  Try again once nothing writes to it.\n"
      "No piece of the set is left behind.  Aborted.\n"))
      << host.printed;
  EXPECT_EQ(file_count(), 1u);
}

class SplitToDisks : public SplitPass {
 protected:
  void SetUp() override {
    SplitPass::SetUp();
    host.drive = DriveClass::removable;
    host.free_space = 1'000'000;
  }
  std::string blank_disk(int n) {
    return "Insert a blank disk for out/REPORT." + std::to_string(n) +
           " and press RETURN, or Q to quit.";
  }
};

TEST_F(SplitToDisks, AsksForABlankDiskBeforeEachPieceAfterTheFirst) {
  host.press("  ");
  EXPECT_EQ(split(4050), 0);
  EXPECT_EQ(pieces(), expected(4000));
  const std::string wrote = "Writing out/REPORT.";
  EXPECT_NE(host.log.find(wrote + "0 ...Done\n" + blank_disk(1) + "<key>\n" + wrote +
                          "1 ...Done\n" + blank_disk(2) + "<key>\n" + wrote + "2 ...Done\n"),
            std::string::npos)
      << host.log;
}

// The disk can be taken out at each prompt: the piece on it has its name, the
// disk's file system is flushed and nothing on it is held open.
TEST_F(SplitToDisks, EachDiskIsWholeAndLetGoBeforeTheNextIsAskedFor) {
  host.press("  ");
  std::vector<std::pair<int, int>> at_prompts;  // syncs, directories held
  host.on_key = [&at_prompts](FakeHost& h, char) {
    at_prompts.emplace_back(h.file_system_syncs, h.directories_held);
  };
  EXPECT_EQ(split(4050), 0);
  EXPECT_EQ(at_prompts, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
  EXPECT_EQ(host.file_system_syncs, 3);
  EXPECT_EQ(host.directories_held, 0);
}

// Each volume takes a blank disk of its own after the pieces, and a disk
// too full for it is asked for again; no index file needs one more.
TEST_F(SplitToDisks, EachVolumeIsAskedForOnABlankDiskAfterThePieces) {
  host.press("      ");
  host.on_key = [](FakeHost& h, char) { h.free_space = h.keys_read == 5 ? 100 : 1'000'000; };
  ASSERT_EQ(split_file(host, SplitRequest{"in/report.txt", "out", 4050, "", 2}), 0) << host.log;
  const std::string volume = "Insert a blank disk for out/REPORT.vol";
  EXPECT_NE(
      host.printed.find("Writing out/REPORT.3 ...Done\n" + volume +
                        "0+1.par2 and press RETURN, or Q to quit.\nWriting "
                        "out/REPORT.vol0+1.par2 ...Done\n" +
                        volume +
                        "1+1.par2 and press RETURN, or Q to quit.\nThe disk has 100 "
                        "bytes free; out/REPORT.vol1+1.par2 needs 4048 bytes.\nInsert another "
                        "disk and press RETURN, or Q to quit.\nWriting "
                        "out/REPORT.vol1+1.par2 ...Done\n"),
      std::string::npos)
      << host.printed;
  EXPECT_TRUE(host.printed.ends_with(
      "The recovery data is in 2 recovery volumes.\nTo rebuild lost pieces, start meldry with the "
      "disk of out/REPORT.vol0+1.par2 in the drive.\n"))
      << host.printed;
  EXPECT_TRUE(host.files.count("out/REPORT.vol1+1.par2"));
  EXPECT_FALSE(host.files.count("out/REPORT.par2"));
  EXPECT_EQ(host.file_system_syncs, 6);  // each disk let go whole
}

TEST_F(SplitToDisks, ADiskTooFullIsSaidAndAskedForAgain) {
  host.free_space = 4049;  // the first disk lacks one byte
  host.on_key = [](FakeHost& h, char) { h.free_space = 4050; };
  host.press("xyz");
  EXPECT_EQ(split(4050), 0);
  EXPECT_NE(host.log.find("The disk has 4049 bytes free; out/REPORT.0 needs 4050 bytes.\n"
                          "Insert another disk and press RETURN, or Q to quit.<key>\n"
                          "Writing out/REPORT.0 ...Done\n" +
                          blank_disk(1) + "<key>\n"),
            std::string::npos)
      << host.log;
  EXPECT_EQ(host.keys_read, 3);
}

TEST_F(SplitToDisks, QuitOrNoKeyStopsAndSaysWhichDisksHoldPieces) {
  const struct {
    std::string keys;
    std::string said;
  } cases[] = {{"xq", "\nAborted at your request.\n"},
               {"x", "\nNo key can be read to go on with the next disk.  Aborted.\n"}};
  for (const auto& c : cases) {
    host = FakeHost{};
    SetUp();
    host.press(c.keys);
    EXPECT_EQ(split(4050), 1) << c.keys;
    EXPECT_NE(host.printed.find(blank_disk(2) + c.said +
                                "Disk 1 holds out/REPORT.0.\nDisk 2 holds out/REPORT.1.\n"
                                "The set on these disks is incomplete"),
              std::string::npos)
        << host.printed;
    EXPECT_EQ(pieces().size(), 2u);  // the disks keep what they hold
  }
}

// A stop while a piece is written withdraws that piece, and the last lines
// say which disks hold the pieces before it; at a prompt no stop is held back.
TEST_F(SplitToDisks, AStopWhileAPieceIsWrittenWithdrawsItAndSaysWhichDisksHoldPieces) {
  host.add("in/report.txt", testing::pattern_bytes(1'800'000));
  host.free_space = 2'000'000;
  host.press(" ");
  // The first piece is written as its header, its data a block at a time
  // and its trailer; the stop comes during the second.
  const int first_piece_writes = 1 + static_cast<int>(900'000 / copy_block_size + 1) + 1;
  host.stop_at_write = first_piece_writes + 2;
  int watched_at_prompt = -1;
  host.on_key = [&](FakeHost& h, char) { watched_at_prompt = h.watches_held; };
  EXPECT_EQ(split(900'050), 1);
  EXPECT_TRUE(
      host.printed.ends_with("Writing out/REPORT.1 ...\nStopped at a signal.\n"
                             "Disk 1 holds out/REPORT.0.\n"
                             "The set on these disks is incomplete: run quarn again for "
                             "the whole file.\n"))
      << host.printed;
  EXPECT_EQ(pieces().size(), 1u);
  EXPECT_EQ(file_count(), 2u);
  EXPECT_EQ(host.directories_held, 0);
  EXPECT_EQ(watched_at_prompt, 0);
}

}  // namespace
}  // namespace meldry
