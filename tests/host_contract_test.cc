// The contract of platform.h that every host keeps, run against the host this
// build makes (POSIX or Windows) and against the in-memory host the pass,
// entry and fuzz tests rest on; and the output protocol over each of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "output/output.h"
#include "platform/platform.h"
#include "support/fake_host.h"
#include "support/piece_writer.h"
#include "support/run_binary.h"

namespace meldry {
namespace {

using testing::Bytes;
using testing::to_bytes;
namespace fs = std::filesystem;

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
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::u8path(dir_.path())))
      found.insert(entry.path().filename().string());
    return found;
  }

 private:
  std::unique_ptr<Host> host_ = make_host();
  testing::TempDir dir_;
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
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& [file, bytes] : host_.files) found.insert(file.substr(directory().size()));
    for (const auto& directory : host_.directories)
      found.insert(directory.substr(this->directory().size()));
    return found;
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
    for (const char* name : {"OUT", "NEW"}) {
      auto out = Output::start(this->host, this->world.directory(), name);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->file().write(data), data.size());
      if (finish) {
        ASSERT_TRUE(out->finish(0x20, 0, 0));
      }
    }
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

}  // namespace
}  // namespace meldry
