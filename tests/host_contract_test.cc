// The contract of platform.h that every host keeps, run against the host this
// build makes (POSIX or Windows) and against the in-memory host the pass,
// entry and fuzz tests rest on; and the output protocol over each of them,
// failures included. A fault a disk makes only when broken or full (a failed
// read, close, flush or rename, no room) is made where the host allows it,
// on POSIX through libfiu in a child of this program, and said where not.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "output/output.h"
#include "platform/platform.h"
#include "support/call_faults.h"
#include "support/fake_host.h"
#include "support/file_size_limit.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::pack_date;
using testing::pack_time;
using testing::pattern_bytes;
using testing::to_bytes;
namespace fs = std::filesystem;

// A failure a world makes its host meet once, at the next such call.
enum class Fault {
  close,            // the close of a file written aside
  flush,            // the flush of a file written aside
  directory_flush,  // the flush that puts a new name on the disk
  rename,           // the rename that gives a file its name fails
  refused_rename,   // the rename that gives a file its name is refused
};

// The host of this build on a temporary directory of the disk.
class BuiltHost {
 public:
  Host& host() { return *host_; }
  std::string directory() const { return dir_.path() + host_->conventions().separator; }
  std::string path(const std::string& name) const { return directory() + name; }
  void put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(testing::write_file(fs::u8path(path(name)), bytes));
  }
  std::optional<Bytes> read(const std::string& name) const {
    return testing::read_file(fs::u8path(path(name)));
  }
  void remove(const std::string& name) { fs::remove(fs::u8path(path(name))); }
  void make_directory(const std::string& name) { fs::create_directory(fs::u8path(path(name))); }
  bool is_directory(const std::string& name) const {
    return fs::is_directory(fs::u8path(path(name)));
  }
  void link(const std::string& from, const std::string& to) {
    fs::create_hard_link(fs::u8path(path(from)), fs::u8path(path(to)));
  }
  void rename(const std::string& from, const std::string& to) {
    fs::rename(fs::u8path(path(from)), fs::u8path(path(to)));
  }
  // Lets the test's files be removed whatever the host made of them.
  void make_writable(const std::string& name) {
    std::error_code ignored;
    fs::permissions(fs::u8path(path(name)), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir_.path())))
      found.insert(entry.path().filename().string());
    return found;
  }

  // Faults, each where this host can be made to meet it without root; false
  // where it cannot. The file at `name` opens, and a read of it fails: a
  // link to Linux's /proc/self/mem, unmapped at its start.
  bool put_unreadable(const std::string& name) {
    std::error_code error;
    if (!fs::exists("/proc/self/mem", error)) return false;
    fs::remove(fs::u8path(path(name)), error);
    fs::create_symlink("/proc/self/mem", fs::u8path(path(name)), error);
    return !error;
  }
  // A file takes at most `bytes` from now on, as on a disk full beyond them.
  bool fill_beyond(std::uint64_t bytes) {
    limit_.emplace(bytes);
    return limit_->held();
  }
  // A close, flush or rename fails only on a disk that is broken or full:
  // here the test's own call fails, where the fault library is loaded.
  bool calls_can_fail() const { return testing::calls_can_fail(); }
  bool fail_next(Fault fault) {
    switch (fault) {
      case Fault::close:
        return testing::fail_next(testing::FailingCall::close, EIO);
      // Made once the file is flushed, the next flush is the new name's.
      case Fault::flush:
      case Fault::directory_flush:
        return testing::fail_next(testing::FailingCall::flush, EIO);
      case Fault::rename:
        return testing::fail_next(testing::FailingCall::rename, EIO);
      case Fault::refused_rename:
        return testing::fail_next(testing::FailingCall::rename, EACCES);
    }
    return false;
  }
  // No fault any more.
  void mend() {
    limit_.reset();
    testing::heal_calls();
  }

 private:
  std::unique_ptr<Host> host_ = make_host();
  testing::TempDir dir_;
  std::optional<testing::FileSizeLimit> limit_;
};

// The in-memory host, with its files in one directory.
class InMemoryHost {
 public:
  Host& host() { return host_; }
  std::string directory() const { return "/out/"; }
  std::string path(const std::string& name) const { return directory() + name; }
  void put(const std::string& name, const Bytes& bytes) { host_.add(path(name), bytes); }
  std::optional<Bytes> read(const std::string& name) const {
    const auto it = host_.files.find(path(name));
    if (it == host_.files.end()) return std::nullopt;
    return *it->second;
  }
  void remove(const std::string& name) { host_.files.erase(path(name)); }
  void make_directory(const std::string& name) { host_.directories.insert(path(name)); }
  bool is_directory(const std::string& name) const {
    return host_.directories.count(path(name)) == 1;
  }
  void link(const std::string& from, const std::string& to) {
    host_.files[path(to)] = host_.files.at(path(from));
  }
  void rename(const std::string& from, const std::string& to) {
    host_.files[path(to)] = host_.files.at(path(from));
    host_.files.erase(path(from));
  }
  void make_writable(const std::string&) {}
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& [file, bytes] : host_.files) found.insert(file.substr(directory().size()));
    for (const auto& directory : host_.directories)
      found.insert(directory.substr(this->directory().size()));
    return found;
  }

  // Faults. The next read of any file fails, the first of the one put here.
  bool put_unreadable(const std::string& name) {
    put(name, to_bytes("piece"));
    host_.fail_read = host_.reads + 1;
    return true;
  }
  bool fill_beyond(std::uint64_t bytes) {
    host_.room = static_cast<std::size_t>(bytes);
    return true;
  }
  bool calls_can_fail() const { return true; }
  bool fail_next(Fault fault) {
    switch (fault) {
      case Fault::close:
        host_.fail_finish = true;
        break;
      case Fault::flush:
        host_.fail_flush = true;
        break;
      case Fault::directory_flush:
        host_.fail_directory_flush = host_.directory_flushes + 1;
        break;
      case Fault::rename:
        host_.fail_place = true;
        break;
      case Fault::refused_rename:
        host_.refuse_place = true;
        break;
    }
    return true;
  }
  void mend() {
    host_.room.reset();
    host_.fail_read = 0;
    host_.fail_finish = host_.fail_flush = host_.fail_place = host_.refuse_place = false;
    host_.fail_directory_flush = 0;
  }

 private:
  testing::FakeHost host_;
};

template <typename World>
class HostContract : public ::testing::Test {
 protected:
  World world;
  Host& host = world.host();
};

using Hosts = ::testing::Types<BuiltHost, InMemoryHost>;
class HostNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, BuiltHost> ? "Built" : "InMemory";
  }
};
TYPED_TEST_SUITE(HostContract, Hosts, HostNames);

// Runs `body` where the world's host calls can be made to fail: here, or in
// a child of this program that runs the test under the fault library, whose
// verdict is the test's; skipped with the reason where neither can.
template <typename World, typename Body>
void where_calls_fail(World& world, Body body) {
  if (world.calls_can_fail()) return body();
  const testing::Rerun rerun = testing::rerun_under_faults();
  if (!rerun.ran) GTEST_SKIP() << rerun.said;
  EXPECT_TRUE(rerun.passed) << rerun.said;
}

TYPED_TEST(HostContract, AListingNamesEveryEntryOnceAndAMissingDirectoryNone) {
  this->world.put("REPORT.0", to_bytes("piece"));
  this->world.put("REPORT.par2", to_bytes("recovery"));
  this->world.make_directory("REPORT.vol0+1.par2");
  const auto listed = this->host.list_directory(this->world.directory());
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()), this->world.names());
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_FALSE(
      this->host.list_directory(this->world.path("none") + this->host.conventions().separator));
}

TYPED_TEST(HostContract, OnlyAnExistingRegularFileOpensForReading) {
  this->world.put("REPORT.0", to_bytes("piece"));
  this->world.make_directory("SUB");
  EXPECT_TRUE(this->host.open_input(this->world.path("REPORT.0")));
  EXPECT_FALSE(this->host.open_input(this->world.path("REPORT.1")));
  EXPECT_FALSE(this->host.open_input(this->world.path("SUB")));
}

// Why a path does not open: what is there, asked again of the host.
TYPED_TEST(HostContract, WhyAPathDoesNotOpenAsAnInput) {
  this->world.put("REPORT.0", to_bytes("piece"));
  this->world.make_directory("SUB");
  EXPECT_EQ(this->host.open_fault(this->world.path("REPORT.0")), OpenFault::none);
  EXPECT_EQ(this->host.open_fault(this->world.path("REPORT.1")), OpenFault::missing);
  EXPECT_EQ(this->host.open_fault(this->world.path("SUB")), OpenFault::directory);
  EXPECT_EQ(this->host.open_fault(this->world.directory()), OpenFault::directory);
  // The in-memory host has every directory a path names with a separator at
  // its end, so that a pass test needs no directory made first.
  if (std::is_same_v<TypeParam, BuiltHost>) {
    EXPECT_EQ(this->host.open_fault(this->world.path("NONE") + this->host.conventions().separator),
              OpenFault::missing);
  }
}

// A read fills the buffer unless the file ends first; at the end it stores
// nothing. A seek moves anywhere from the start on, never before it.
TYPED_TEST(HostContract, AReadIsShortOnlyAtTheEndAndASeekNeverGoesBeforeTheStart) {
  Bytes data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 7);
  this->world.put("DATA", data);
  auto in = this->host.open_input(this->world.path("DATA"));
  ASSERT_TRUE(in);
  Bytes buffer(4096);
  Bytes got;
  for (const std::int64_t expected : {4096, 4096, 1808, 0, 0}) {
    ASSERT_EQ(in->read(buffer), expected);
    got.insert(got.end(), buffer.begin(), buffer.begin() + expected);
  }
  EXPECT_EQ(got, data);

  EXPECT_FALSE(in->seek(-1));
  EXPECT_FALSE(in->seek(-4096));
  ASSERT_TRUE(in->seek(9999));
  ASSERT_EQ(in->read(buffer), 1);
  EXPECT_EQ(buffer[0], data[9999]);
  ASSERT_TRUE(in->seek(20000));
  EXPECT_EQ(in->read(buffer), 0);
  ASSERT_TRUE(in->seek(0));
  ASSERT_EQ(in->read(buffer), 4096);
  EXPECT_EQ(buffer[0], data[0]);
}

TYPED_TEST(HostContract, LinksShareOneIdentityAndAnUnknownOneMatchesNothing) {
  this->world.put("ONE", to_bytes("one"));
  this->world.put("OTHER", to_bytes("one"));
  this->world.link("ONE", "LINK");
  const auto one = this->host.file_id(this->world.path("ONE"));
  ASSERT_TRUE(one);
  EXPECT_TRUE(same_file(one, this->host.file_id(this->world.path("LINK"))));
  auto in = this->host.open_input(this->world.path("LINK"));
  ASSERT_TRUE(in);
  EXPECT_TRUE(same_file(in->id(), one));
  EXPECT_FALSE(same_file(this->host.file_id(this->world.path("OTHER")), one));

  const auto missing = this->host.file_id(this->world.path("MISSING"));
  EXPECT_FALSE(missing);
  EXPECT_FALSE(same_file(missing, this->host.file_id(this->world.path("GONE"))));
  EXPECT_FALSE(same_file(missing, one));
}

// Names the world holds besides the hidden ones a host may write aside under.
template <typename World>
std::set<std::string> visible_names(const World& world) {
  std::set<std::string> found;
  for (const auto& name : world.names())
    if (!name.starts_with(".meldry-")) found.insert(name);
  return found;
}

// A file written aside takes no name the user chose, and destroyed unnamed it
// leaves nothing. link_new takes only a free name; rename_over replaces a
// regular file whole, so a link to the old one keeps the old bytes.
TYPED_TEST(HostContract, AFileAsideTakesANameOnlyWhenToldAndAsTold) {
  const Bytes old = to_bytes("a longer older file");
  const Bytes data = to_bytes("abc");
  this->world.put("OUT", old);
  this->world.link("OUT", "OLD");
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  {
    auto lost = dir->create_aside("LOST");
    ASSERT_TRUE(lost);
    ASSERT_EQ(lost->write(data), data.size());
  }
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"OLD", "OUT"}));

  for (const char* name : {"OUT", "NEW"}) {
    auto file = dir->create_aside(name);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(data), data.size());
    EXPECT_EQ(visible_names(this->world), (std::set<std::string>{"OLD", "OUT"}));
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(file->close());  // a second close changes nothing
    file->set_metadata(0x20, 0, 0);
    ASSERT_TRUE(file->flush());
    const auto id = file->id();
    ASSERT_TRUE(id);
    if (std::string(name) == "OUT") {
      EXPECT_EQ(dir->link_new(*file, "OUT"), NameResult::held);
      EXPECT_EQ(this->world.read("OUT"), old);
      ASSERT_EQ(dir->rename_over(*file, "OUT"), NameResult::done);
    } else {
      ASSERT_EQ(dir->link_new(*file, "NEW"), NameResult::done);
    }
    EXPECT_TRUE(same_file(dir->entry(name).id, id));
    EXPECT_TRUE(dir->flush());
  }
  EXPECT_EQ(this->world.read("OUT"), data);
  EXPECT_EQ(this->world.read("NEW"), data);
  EXPECT_EQ(this->world.read("OLD"), old);
  EXPECT_TRUE(dir->sync_file_system());
  dir.reset();
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"NEW", "OLD", "OUT"}));
}

// A file put down holds a hidden name and nothing of it is held open, so its
// directory can go; taken up in the directory opened again it goes on after
// its data, and named or dropped it leaves no hidden name behind.
TYPED_TEST(HostContract, AFilePutDownIsTakenUpWhereItStopped) {
  const Bytes start = to_bytes("first piece, ");
  const Bytes rest = to_bytes("second piece");
  for (const bool named : {true, false}) {
    auto dir = this->host.open_directory(this->world.directory());
    ASSERT_TRUE(dir);
    std::unique_ptr<OutputFile> file = dir->create_aside("OUT");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(start), start.size());
    ASSERT_TRUE(file->flush());
    const auto left = dir->put_down(file);
    ASSERT_TRUE(left);
    EXPECT_FALSE(file);
    EXPECT_TRUE(left->hidden.starts_with(".meldry-")) << left->hidden;
    EXPECT_EQ(left->size, start.size());
    EXPECT_TRUE(dir->sync_file_system());
    dir.reset();
    EXPECT_EQ(this->world.names(), std::set<std::string>{left->hidden});
    EXPECT_EQ(this->world.read(left->hidden), start);

    dir = this->host.open_directory(this->world.directory());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(dir->take_up(PutDown{".meldry-0000000000000000", start.size()}));
    file = dir->take_up(*left);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(rest), rest.size());
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(file->flush());
    if (named) {
      ASSERT_EQ(dir->link_new(*file, "OUT"), NameResult::done);
      EXPECT_TRUE(dir->flush());
    }
    file.reset();
    dir.reset();
    if (named) {
      EXPECT_EQ(this->world.names(), std::set<std::string>{"OUT"});
      Bytes whole = start;
      whole.insert(whole.end(), rest.begin(), rest.end());
      EXPECT_EQ(this->world.read("OUT"), whole);
      this->world.remove("OUT");
    } else {
      EXPECT_EQ(this->world.names(), std::set<std::string>{});
    }
  }
}

// A file put down and then changed (the disk edited, or another disk's file
// under the name) is not taken up, shorter or longer: writing on after its
// data would mix it with the run's. It stays as it was found.
TYPED_TEST(HostContract, AFileChangedWhilePutDownIsNotTakenUp) {
  const Bytes start = to_bytes("first piece, ");
  for (const Bytes& changed : {to_bytes("first"), to_bytes("first piece, edited")}) {
    auto dir = this->host.open_directory(this->world.directory());
    ASSERT_TRUE(dir);
    std::unique_ptr<OutputFile> file = dir->create_aside("OUT");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->write(start), start.size());
    const auto left = dir->put_down(file);
    ASSERT_TRUE(left);
    dir.reset();
    this->world.put(left->hidden, changed);

    dir = this->host.open_directory(this->world.directory());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(dir->take_up(*left)) << changed.size();
    dir.reset();
    EXPECT_EQ(this->world.read(left->hidden), changed);
    this->world.remove(left->hidden);
  }
}

// An identity vouches at most for files of the directory's own volume: one
// read on another volume never spares the comparison of paths.
TYPED_TEST(HostContract, AnIdentityVouchesOnlyOnTheDirectorysOwnVolume) {
  this->world.put("FILE", to_bytes("file"));
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  const auto id = dir->entry("FILE").id;
  ASSERT_TRUE(id);
  const bool vouches = dir->identity_vouches(*id);
  EXPECT_EQ(dir->identity_vouches(*id), vouches);  // decided once
  EXPECT_FALSE(dir->identity_vouches(FileId{id->volume + 1, id->index}));
  if (vouches) {
    EXPECT_TRUE(same_file(this->host.file_id(this->world.path("FILE")), id));
  }
}

// A name the file system cannot store is found without taking it: asking
// leaves no entry, and a name that holds a file is one it takes.
TYPED_TEST(HostContract, ANameTooLongIsFoundWithoutATrace) {
  this->world.put("HELD.DOC", to_bytes("held"));
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->takes_name("NEW.DOC"));
  EXPECT_TRUE(dir->takes_name("HELD.DOC"));
  EXPECT_TRUE(dir->takes_name(".HIDDEN"));
  EXPECT_FALSE(dir->takes_name(std::string(300, 'L') + ".DOC"));
  dir.reset();
  EXPECT_EQ(this->world.names(), std::set<std::string>{"HELD.DOC"});
  EXPECT_EQ(this->world.read("HELD.DOC"), to_bytes("held"));
}

// An entry says what a name holds without following it; remove takes a name
// away and fails on a free one; a directory refuses to be renamed over.
TYPED_TEST(HostContract, EntriesRemovalAndARefusedRename) {
  this->world.put("FILE", to_bytes("file"));
  this->world.make_directory("SUB");
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  EXPECT_FALSE(
      this->host.open_directory(this->world.path("FILE") + this->host.conventions().separator));
  const Entry file = dir->entry("FILE");
  EXPECT_EQ(file.kind, EntryKind::regular);
  EXPECT_TRUE(file.replaceable);
  EXPECT_TRUE(same_file(file.id, this->host.file_id(this->world.path("FILE"))));
  EXPECT_EQ(dir->entry("SUB").kind, EntryKind::other);
  EXPECT_EQ(dir->entry("FREE").kind, EntryKind::none);
  EXPECT_FALSE(dir->entry("FREE").id);
  EXPECT_TRUE(dir->reaches(this->world.path("FILE"), "FILE"));
  EXPECT_FALSE(dir->reaches(this->world.path("FILE"), "FREE"));

  auto aside = dir->create_aside("SUB");
  ASSERT_TRUE(aside);
  ASSERT_TRUE(aside->close());
  EXPECT_EQ(dir->rename_over(*aside, "SUB"), NameResult::refused);
  EXPECT_TRUE(this->world.is_directory("SUB"));

  EXPECT_TRUE(dir->remove("FILE"));
  EXPECT_EQ(dir->entry("FILE").kind, EntryKind::none);
  EXPECT_FALSE(dir->remove("FILE"));
  aside.reset();
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"SUB"}));
}

// Letting go of a file's cached data is a hint: the file and every answer
// about it stay as they were, whatever the name holds.
TYPED_TEST(HostContract, DroppingCachedDataChangesNoFile) {
  const Bytes data = to_bytes("cached data");
  this->world.put("FILE", data);
  this->world.make_directory("SUB");
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  const Entry before = dir->entry("FILE");
  for (const char* name : {"FILE", "SUB", "FREE"}) dir->drop_cached(name);
  EXPECT_EQ(this->world.read("FILE"), data);
  const Entry after = dir->entry("FILE");
  EXPECT_EQ(after.kind, EntryKind::regular);
  EXPECT_TRUE(after.replaceable);
  EXPECT_TRUE(same_file(after.id, before.id));
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"FILE", "SUB"}));
}

// A file kept aside shows only under a hidden name besides its own (where
// the file system keeps two links) and takes its name back over whatever
// holds it, or goes; undecided, it is put back.
TYPED_TEST(HostContract, AFileKeptAsideTakesItsNameBackOrGoes) {
  const Bytes old = to_bytes("older");
  const Bytes data = to_bytes("new");
  this->world.put("OLD", old);
  this->world.make_directory("SUB");
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->keep_aside("FREE"));
  EXPECT_FALSE(dir->keep_aside("SUB"));
  const std::set<std::string> before{"OLD", "SUB"};
  for (const char* ending : {"put back", "replaced, put back", "replaced, dropped", "undecided"}) {
    SCOPED_TRACE(ending);
    const std::string how = ending;
    auto kept = dir->keep_aside("OLD");
    ASSERT_TRUE(kept);
    std::set<std::string> hidden;
    for (const auto& name : this->world.names())
      if (!before.count(name)) hidden.insert(name);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_TRUE(hidden.begin()->starts_with(".meldry-")) << *hidden.begin();
    if (dir->entry("OLD").kind == EntryKind::regular) {
      EXPECT_EQ(this->world.read("OLD"), old);
    }
    if (how.starts_with("replaced")) {
      auto aside = dir->create_aside("OLD");
      ASSERT_TRUE(aside);
      ASSERT_EQ(aside->write(data), data.size());
      ASSERT_TRUE(aside->close());
      const NameResult named = dir->entry("OLD").kind == EntryKind::none
                                   ? dir->link_new(*aside, "OLD")
                                   : dir->rename_over(*aside, "OLD");
      ASSERT_EQ(named, NameResult::done);
      EXPECT_EQ(this->world.read("OLD"), data);
    }
    if (how.ends_with("dropped")) {
      EXPECT_TRUE(kept->drop());
      EXPECT_EQ(this->world.read("OLD"), data);
      EXPECT_EQ(this->world.names(), before);
      this->world.put("OLD", old);
      continue;
    }
    if (how.ends_with("put back")) {
      EXPECT_TRUE(kept->put_back());
    }
    kept.reset();
    EXPECT_EQ(this->world.read("OLD"), old);
    EXPECT_EQ(this->world.names(), before);
  }
}

// Through the output protocol: until it is placed the file at the name stays
// as it was; placing gives the name a new file whole.
TYPED_TEST(HostContract, AnOutputReplacesTheFileAtItsNameWholeWhenPlaced) {
  const Bytes old = to_bytes("a longer older file");
  this->world.put("OUT", old);
  this->world.link("OUT", "OLD");
  auto out = Output::start(this->host, this->world.directory(), "OUT");
  ASSERT_TRUE(out);
  const Bytes data = to_bytes("abc");
  ASSERT_EQ(out->file().write(data), data.size());
  EXPECT_EQ(this->world.read("OUT"), old);
  ASSERT_TRUE(out->finish(0x20, 0, 0));
  EXPECT_EQ(this->world.read("OUT"), old);
  Guarded old_one;
  old_one.add(this->host.file_id(this->world.path("OLD")), this->world.path("OLD"));
  Guarded other;
  other.add(std::nullopt, this->world.path("ELSE"));
  EXPECT_TRUE(out->names_one_of(old_one));
  EXPECT_FALSE(out->names_one_of(other));
  ASSERT_EQ(out->place(Placing::replace), Ending::placed);
  out.reset();
  EXPECT_EQ(this->world.read("OUT"), data);
  EXPECT_EQ(this->world.read("OLD"), old);
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"OLD", "OUT"}));
}

// An output to be named `name` in the world's directory, holding `data`,
// finished when told so; nullptr when any of that fails.
template <typename World>
std::unique_ptr<Output> output_holding(World& world, const std::string& name, const Bytes& data,
                                       bool finish) {
  auto out = Output::start(world.host(), world.directory(), name);
  if (!out || out->file().write(data) != data.size() || (finish && !out->finish(0x20, 0, 0)))
    return nullptr;
  return out;
}

// Given up unfinished, the output leaves a file at its name as it was and
// gives a free name the data written so far; given up finished, it leaves
// nothing. A file that must never replace keeps the old one. No file
// written aside stays behind.
TYPED_TEST(HostContract, AnOutputGivenUpLeavesTheFileAtItsNameAlone) {
  const Bytes old = to_bytes("older");
  const Bytes data = to_bytes("abc");
  this->world.put("OUT", old);
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "unfinished");
    for (const char* name : {"OUT", "NEW"})
      ASSERT_TRUE(output_holding(this->world, name, data, finish));
    EXPECT_EQ(this->world.read("OUT"), old);
    EXPECT_EQ(this->world.read("NEW"), finish ? std::nullopt : std::optional<Bytes>(data));
    const std::set<std::string> left =
        finish ? std::set<std::string>{"OUT"} : std::set<std::string>{"NEW", "OUT"};
    EXPECT_EQ(this->world.names(), left);
    this->world.remove("NEW");
  }
  auto out = Output::start(this->host, this->world.directory(), "OUT");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->file().write(data), data.size());
  ASSERT_TRUE(out->finish(0x20, 0, 0));
  EXPECT_EQ(out->place(Placing::never_replace), Ending::kept_old);
  out.reset();
  EXPECT_EQ(this->world.read("OUT"), old);
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"OUT"}));
}

TYPED_TEST(HostContract, ADirectoryIsNoOutputName) {
  this->world.make_directory("SUB");
  EXPECT_FALSE(Output::start(this->host, this->world.directory(), "SUB"));
  EXPECT_TRUE(this->world.is_directory("SUB"));
}

// What a copy hands on, to `seen` and to the output, and how it ended.
struct Copied {
  CopyResult result;
  Bytes seen;
  Bytes stored;  // what the output holds once closed
};

// Copies `length` bytes of the file at `from` from `offset` on through a
// buffer of `buffer_size`, into a file aside named "COPY" (removed again),
// or to no output at all.
template <typename World>
Copied copy_of(World& world, const std::string& from, std::int64_t offset, std::int64_t length,
               std::size_t buffer_size, bool to_output) {
  Copied copied{CopyResult::copied, {}, {}};
  auto in = world.host().open_input(world.path(from));
  auto dir = world.host().open_directory(world.directory());
  EXPECT_TRUE(in && dir && in->seek(offset));
  if (!in || !dir) return copied;
  auto out = to_output ? dir->create_aside("COPY") : nullptr;
  Bytes buffer(buffer_size);
  copied.result = in->copy(length, out.get(), buffer, [&](std::span<const std::byte> data) {
    copied.seen.insert(copied.seen.end(), data.begin(), data.end());
  });
  world.mend();
  if (!out) return copied;
  EXPECT_TRUE(out->close());
  EXPECT_EQ(dir->link_new(*out, "COPY"), NameResult::done);
  out.reset();
  copied.stored = world.read("COPY").value_or(Bytes{});
  world.remove("COPY");
  return copied;
}

// Each host is asked through the smallest buffer and through one of many
// blocks, as a host may move several blocks at once through it.
const std::size_t buffer_sizes[] = {copy_block_size, 8 * copy_block_size};

// A copy hands on the data in order, each byte once, to `seen` and to the
// output; one that meets the end of the file stops after the last whole
// block, as a copy of one block at a time would.
TYPED_TEST(HostContract, ACopyHandsOnWholeBlocksInOrder) {
  const auto block = static_cast<std::int64_t>(copy_block_size);
  const Bytes data = pattern_bytes(static_cast<std::size_t>(3 * block + 500));
  this->world.put("DATA", data);
  const struct {
    const char* what;
    std::int64_t offset, length;
    CopyResult result;
    std::int64_t handed_on;  // bytes from the offset on
  } cases[] = {
      {"all but the end, from an offset", 10, 3 * block + 400, CopyResult::copied, 3 * block + 400},
      {"one byte", 7, 1, CopyResult::copied, 1},
      {"nothing", 0, 0, CopyResult::copied, 0},
      {"one byte past the end", 100, 3 * block + 401, CopyResult::ended_early, 3 * block},
      {"from the end", 3 * block + 500, 5, CopyResult::ended_early, 0},
  };
  for (const auto& c : cases) {
    for (const std::size_t buffer_size : buffer_sizes) {
      for (const bool to_output : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.what << ", buffer " << buffer_size
                                          << (to_output ? ", to a file" : ", read only"));
        const Copied copied =
            copy_of(this->world, "DATA", c.offset, c.length, buffer_size, to_output);
        const Bytes expected(data.begin() + c.offset, data.begin() + c.offset + c.handed_on);
        EXPECT_EQ(copied.result, c.result);
        EXPECT_EQ(copied.seen, expected);
        EXPECT_EQ(copied.stored, to_output ? expected : Bytes{});
      }
    }
  }
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"DATA"}));
}

// A read that fails stops the copy with nothing of its block handed on; a
// write that stores less stops it with what the output stored, and `seen`
// is told no byte the output does not hold.
TYPED_TEST(HostContract, ACopyStopsAtAFailedReadOrWrite) {
  const auto block = static_cast<std::int64_t>(copy_block_size);
  bool tried = false;
  for (const std::size_t buffer_size : buffer_sizes) {
    SCOPED_TRACE(::testing::Message() << "buffer " << buffer_size);
    if (!this->world.put_unreadable("UNREADABLE")) break;
    tried = true;
    const Copied copied = copy_of(this->world, "UNREADABLE", 0, 100, buffer_size, true);
    EXPECT_EQ(copied.result, CopyResult::read_failed);
    EXPECT_EQ(copied.seen, Bytes{});
    EXPECT_EQ(copied.stored, Bytes{});
  }
  if (!tried) std::printf("no read can be made to fail here; not tried\n");

  const Bytes data = pattern_bytes(static_cast<std::size_t>(4 * block));
  this->world.put("DATA", data);
  const std::int64_t room = block + 1000;  // the first block, and part of the second
  tried = false;
  for (const std::size_t buffer_size : buffer_sizes) {
    SCOPED_TRACE(::testing::Message() << "buffer " << buffer_size);
    auto in = this->host.open_input(this->world.path("DATA"));
    auto dir = this->host.open_directory(this->world.directory());
    ASSERT_TRUE(in && dir);
    auto out = dir->create_aside("COPY");
    ASSERT_TRUE(out);
    if (!this->world.fill_beyond(static_cast<std::uint64_t>(room))) break;
    tried = true;
    Bytes buffer(buffer_size);
    Bytes seen;
    const CopyResult result =
        in->copy(4 * block, out.get(), buffer, [&](std::span<const std::byte> handed) {
          seen.insert(seen.end(), handed.begin(), handed.end());
        });
    this->world.mend();
    EXPECT_EQ(result, CopyResult::write_failed);
    ASSERT_TRUE(out->close());
    ASSERT_EQ(dir->link_new(*out, "COPY"), NameResult::done);
    out.reset();
    const Bytes stored(data.begin(), data.begin() + room);
    EXPECT_EQ(this->world.read("COPY"), stored);
    EXPECT_LE(seen.size(), stored.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), stored.begin()));
    this->world.remove("COPY");
  }
  this->world.mend();
  if (!tried) std::printf("no disk can be made full here; not tried\n");
}

// What set_metadata gives a file, its facts give back: its size, its
// attribute word (read-only and archive) and its local time. A change of
// the file's time changes its stamp.
TYPED_TEST(HostContract, FactsGiveBackTheMetadataSet) {
  auto dir = this->host.open_directory(this->world.directory());
  ASSERT_TRUE(dir);
  const struct {
    const char* name;
    std::size_t size;
    std::uint16_t attributes, file_date, file_time;
    CivilTime modified;
  } cases[] = {
      {"READONLY",
       3,
       0x21,
       pack_date(1994, 3, 15),
       pack_time(14, 30, 10),
       {1994, 3, 15, 14, 30, 10}},
      {"WRITABLE",
       70000,
       0x20,
       pack_date(2001, 12, 31),
       pack_time(23, 59, 58),
       {2001, 12, 31, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir->create_aside(c.name);
    ASSERT_TRUE(file);
    const Bytes data = pattern_bytes(c.size);
    ASSERT_EQ(file->write(data), data.size());
    ASSERT_TRUE(file->close());
    file->set_metadata(c.attributes, c.file_date, c.file_time);
    ASSERT_TRUE(file->flush());
    ASSERT_EQ(dir->link_new(*file, c.name), NameResult::done);
    ASSERT_TRUE(dir->flush());
    file.reset();
    auto in = this->host.open_input(this->world.path(c.name));
    ASSERT_TRUE(in);
    const auto facts = in->facts();
    in.reset();
    this->world.make_writable(c.name);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->size, c.size);
    EXPECT_EQ(facts->attributes, c.attributes);
    const CivilTime& m = facts->modified;
    EXPECT_EQ((std::vector<int>{m.year, m.month, m.day, m.hour, m.minute, m.second}),
              (std::vector<int>{c.modified.year, c.modified.month, c.modified.day, c.modified.hour,
                                c.modified.minute, c.modified.second}));

    // The in-memory host knows of no change but the metadata it gives.
    if (std::is_same_v<TypeParam, BuiltHost>) {
      const auto at = fs::u8path(this->world.path(c.name));
      fs::last_write_time(at, fs::last_write_time(at) - std::chrono::hours(1));
      auto again = this->host.open_input(this->world.path(c.name));
      ASSERT_TRUE(again);
      const auto later = again->facts();
      ASSERT_TRUE(later);
      EXPECT_NE(later->stamp, facts->stamp);
      EXPECT_NE(later->modified.hour, facts->modified.hour);
    }
  }
}

// A withdrawn output leaves no name of its own: unplaced, not even the
// partial file a free name would keep; placed, the name it took is free
// again. Once another file holds the name, that file stays.
TYPED_TEST(HostContract, AWithdrawnOutputLeavesNoNameOfItsOwn) {
  const Bytes old = to_bytes("older");
  const Bytes data = to_bytes("abc");
  this->world.put("OUT", old);
  this->world.link("OUT", "OLD");
  for (const bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "unfinished");
    for (const char* name : {"OUT", "NEW"}) {
      auto out = output_holding(this->world, name, data, finish);
      ASSERT_TRUE(out);
      EXPECT_TRUE(out->withdraw());
    }
    EXPECT_EQ(this->world.read("OUT"), old);
    EXPECT_EQ(this->world.names(), (std::set<std::string>{"OLD", "OUT"}));
  }

  auto placed = output_holding(this->world, "OUT", data, true);
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->place(Placing::replace), Ending::placed);
  EXPECT_EQ(this->world.read("OUT"), data);
  EXPECT_TRUE(placed->withdraw());
  placed.reset();
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"OLD"}));
  EXPECT_EQ(this->world.read("OLD"), old);

  // Another file made while the placed one still holds the name, so that
  // the two can never share an identity, takes the name from it.
  auto taken = output_holding(this->world, "NEW", data, true);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->place(Placing::never_replace), Ending::placed);
  this->world.put("OTHER", old);
  this->world.rename("OTHER", "NEW");
  EXPECT_FALSE(taken->withdraw());
  taken.reset();
  EXPECT_EQ(this->world.read("NEW"), old);
  EXPECT_EQ(this->world.names(), (std::set<std::string>{"NEW", "OLD"}));
}

// A finish whose close or flush fails says so and gives the file none of its
// metadata. Given up then, the output leaves a free name the data as a
// writable partial file and a file that held the name as it was.
TYPED_TEST(HostContract, AFailedFinishGivesNoMetadataAndReplacesNothing) {
  where_calls_fail(this->world, [&] {
    const Bytes old = to_bytes("older");
    const Bytes data = to_bytes("abc");
    for (const Fault fault : {Fault::close, Fault::flush}) {
      SCOPED_TRACE(fault == Fault::close ? "the close fails" : "the flush fails");
      this->world.put("OUT", old);
      for (const char* name : {"OUT", "NEW"}) {
        auto out = output_holding(this->world, name, data, false);
        ASSERT_TRUE(out);
        ASSERT_TRUE(this->world.fail_next(fault));
        EXPECT_FALSE(out->finish(0x21, pack_date(2003, 3, 15), pack_time(14, 30, 10)));
        out.reset();
        this->world.mend();
      }
      EXPECT_EQ(this->world.read("OUT"), old);
      EXPECT_EQ(this->world.read("NEW"), data);
      auto partial = this->host.open_input(this->world.path("NEW"));
      ASSERT_TRUE(partial);
      const auto facts = partial->facts();
      ASSERT_TRUE(facts);
      EXPECT_EQ(facts->attributes & 0x01, 0) << "read-only";
      EXPECT_NE(facts->modified.year, 2003);
      partial.reset();
      EXPECT_EQ(this->world.names(), (std::set<std::string>{"NEW", "OUT"}));
      this->world.remove("NEW");
    }
  });
}

// Each way the output protocol fails, as the pass tables on the in-memory
// host expect it to end: a failed close or flush fails the finish, a failed
// or refused rename the placing, and each leaves the older file at the name
// as it was and nothing written aside. A flush of the new name that fails
// fails the placing of a file whole at its name, which a link to the older
// file does not see.
TYPED_TEST(HostContract, EachFailedEndingKeepsTheOlderFileAndNothingAside) {
  where_calls_fail(this->world, [&] {
    const Bytes old = to_bytes("an older file");
    const Bytes data = to_bytes("the new file");
    const struct {
      const char* what;
      Fault fault;
      bool at_finish;  // else at the placing
      Ending ending;
      bool replaced;
    } cases[] = {
        {"a failed close", Fault::close, true, Ending::failed, false},
        {"a failed flush", Fault::flush, true, Ending::failed, false},
        {"a failed rename", Fault::rename, false, Ending::failed, false},
        {"a refused rename", Fault::refused_rename, false, Ending::refused, false},
        {"a failed flush of the name", Fault::directory_flush, false, Ending::failed, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      this->world.put("OUT", old);
      this->world.link("OUT", "OLD");
      auto out = output_holding(this->world, "OUT", data, false);
      ASSERT_TRUE(out);
      if (c.at_finish) {
        ASSERT_TRUE(this->world.fail_next(c.fault));
        EXPECT_FALSE(out->finish(0x20, 0, 0));
      } else {
        ASSERT_TRUE(out->finish(0x20, 0, 0));
        ASSERT_TRUE(this->world.fail_next(c.fault));
        EXPECT_EQ(out->place(Placing::replace), c.ending);
      }
      this->world.mend();
      out.reset();
      EXPECT_EQ(this->world.read("OUT"), c.replaced ? data : old);
      EXPECT_EQ(this->world.read("OLD"), old);
      EXPECT_EQ(this->world.names(), (std::set<std::string>{"OLD", "OUT"}));
      this->world.remove("OLD");
    }
  });
}

// A set placed over an older one whose flush or rename fails on the way
// takes every new name back, a free name it had taken included, and leaves
// the older set exactly as it was, with nothing written aside; placed, it
// replaces the older set whole.
TYPED_TEST(HostContract, ASetThatFailsToPlaceLeavesTheOlderSetAsItWas) {
  where_calls_fail(this->world, [&] {
    const std::vector<std::string> older_names{"REPORT.0", "REPORT.1", "REPORT.2"};
    const std::vector<std::string> new_names{"REPORT.0", "REPORT.1", "REPORT.2", "REPORT.3"};
    const auto older_piece = [](const std::string& name) { return to_bytes("older " + name); };
    const auto new_piece = [](const std::string& name) { return to_bytes("new piece " + name); };
    const struct {
      const char* what;
      std::optional<Fault> fault;
      Ending ending;
    } cases[] = {
        {"placed", std::nullopt, Ending::placed},
        {"a failed flush", Fault::flush, Ending::failed},
        {"a failed rename", Fault::rename, Ending::failed},
        {"a refused rename", Fault::refused_rename, Ending::refused},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      for (const auto& name : older_names) this->world.put(name, older_piece(name));
      auto set = OutputSet::open(this->host, this->world.directory());
      ASSERT_TRUE(set);
      for (const auto& name : new_names) {
        Output* const out = set->add(name);
        ASSERT_TRUE(out);
        const Bytes data = new_piece(name);
        ASSERT_EQ(out->file().write(data), data.size());
        ASSERT_TRUE(out->finish(0x20, 0, 0));
      }
      if (c.fault) {
        ASSERT_TRUE(this->world.fail_next(*c.fault));
      }
      const OutputSet::Placed placed = set->place_all({});
      this->world.mend();
      set.reset();
      EXPECT_EQ(placed.ending, c.ending);
      EXPECT_EQ(placed.whole, !c.fault);
      EXPECT_EQ(placed.left, std::vector<std::string>{});
      EXPECT_EQ(placed.not_put_back, std::vector<std::string>{});
      const auto& names = c.fault ? older_names : new_names;
      EXPECT_EQ(this->world.names(), std::set<std::string>(names.begin(), names.end()));
      for (const auto& name : names)
        EXPECT_EQ(this->world.read(name), c.fault ? older_piece(name) : new_piece(name)) << name;
      for (const auto& name : this->world.names()) this->world.remove(name);
    }
  });
}

}  // namespace
}  // namespace meldry
