// The in-memory host.
#include "support/fake_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace meldry::testing {
namespace {

using CallKind = FakeHost::CallKind;

// The address of the shared buffer serves as the identity, so two paths whose entries share one
// buffer get equal ids, as hard links do. An id tells files apart only while the buffer lives,
// since a later buffer may take the same address.
std::optional<FileId> id_of(const std::shared_ptr<Bytes>& file) {
  return FileId{1, reinterpret_cast<std::uintptr_t>(file.get())};
}

std::string said(bool answer) { return answer ? "yes" : "no"; }

// The switch names each result and has no default, so a compiler that warns of unhandled
// enumerators points here when one is added. The two overloads below are built the same way.
std::string said(NameResult result) {
  switch (result) {
    case NameResult::done:
      return "done";
    case NameResult::held:
      return "held";
    case NameResult::refused:
      return "refused";
    case NameResult::failed:
      break;
  }
  return "failed";
}

std::string said(OpenFault fault) {
  switch (fault) {
    case OpenFault::none:
      return "none";
    case OpenFault::missing:
      return "missing";
    case OpenFault::not_a_directory:
      return "not a directory";
    case OpenFault::no_permission:
      return "no permission";
    case OpenFault::directory:
      return "directory";
    case OpenFault::not_regular:
      return "not regular";
    case OpenFault::other:
      break;
  }
  return "other";
}

std::string said(DriveClass medium) {
  switch (medium) {
    case DriveClass::removable:
      return "removable";
    case DriveClass::fixed:
      return "fixed";
    case DriveClass::no_such_drive:
      break;
  }
  return "no such drive";
}

// An input opened from the host's files. It shares ownership of the buffer, so a path that is
// erased or given another file meanwhile leaves this input reading the old bytes.
class FakeInput final : public InputFile {
 public:
  FakeInput(FakeHost& host, std::string path, std::shared_ptr<Bytes> file)
      : host_(host), path_(std::move(path)), file_(std::move(file)) {
    // The marks for opening and closing go into the same string as the mark read_key leaves, so
    // their order against key presses can be checked.
    host_.log += "<open " + path_ + ">";
  }
  ~FakeInput() override {
    host_.log += "<close " + path_ + ">";
    host_.note(CallKind::detail, [&] { return "close " + path_; });
  }

  std::int64_t read(std::span<std::byte> buffer) override {
    const std::int64_t got = read_at(buffer);
    // position_ has already moved by the bytes taken, so the note subtracts them to give the
    // start: a read of 100 bytes from 0 leaves position_ at 100 and reports "at 0". A failure is
    // -1 and moved nothing, hence the maximum with 0.
    host_.note(CallKind::detail, [&] {
      return "read " + path_ + " at " + std::to_string(position_ - std::max<std::int64_t>(got, 0)) +
             " size " + std::to_string(buffer.size()) + ": " + std::to_string(got);
    });
    // The hook runs after the bytes are in the caller's buffer, so what it changes can only show
    // in later calls. It also runs for a read of 0 bytes at the end of the file, but not for a
    // failed one.
    if (host_.on_read && got >= 0) host_.on_read(host_);
    return got;
  }
  bool seek(std::int64_t offset) override {
    // The count comes first in the condition, so a seek to a negative offset uses up a number too.
    // An offset past the end is accepted, and read_at then finds no bytes there.
    const bool moved = ++host_.seeks != host_.fail_seek && offset >= 0;
    if (moved) position_ = static_cast<std::size_t>(offset);
    host_.note(CallKind::detail, [&] {
      return "seek " + path_ + " to " + std::to_string(offset) + ": " + said(moved);
    });
    return moved;
  }
  std::optional<FileId> id() const override {
    host_.note(CallKind::detail,
               [&] { return "id of open " + path_ + ": " + host_.names_of(file_.get()); });
    return id_of(file_);
  }
  std::optional<FileFacts> facts() const override {
    host_.note(CallKind::detail, [&] { return "facts of open " + path_; });
    // Facts are looked up by path, not by buffer. An output that got both its name and its
    // metadata has its facts stored there by record_facts; a path without an entry gets the
    // buffer's size with a fixed attribute and date.
    const auto it = host_.facts.find(path_);
    if (it != host_.facts.end()) return it->second;
    return FileFacts{file_->size(), 0x20, {1994, 6, 1, 12, 0, 0}};
  }

 private:
  // The read itself: the bytes taken, or -1 for the failure planned.
  std::int64_t read_at(std::span<std::byte> buffer) {
    // The count runs over all inputs of the host, so the planned failure may fall in any of them.
    // It leaves position_ alone, and a repeated read goes on from the same place.
    if (++host_.reads == host_.fail_read) return -1;
    // A position at or past the end must give 0 before the subtraction: with 10 bytes and position
    // 15, the unsigned difference would wrap to a huge count.
    const std::size_t n =
        position_ >= file_->size() ? 0 : std::min(buffer.size(), file_->size() - position_);
    std::copy_n(file_->begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return static_cast<std::int64_t>(n);
  }

  FakeHost& host_;
  std::string path_;
  std::shared_ptr<Bytes> file_;
  std::size_t position_ = 0;
};

// An output whose bytes grow in a buffer of its own, which no path in the host's files holds until
// take or hide enters it there. Those entries share the buffer rather than copy it, so bytes
// written after naming appear under the name as well.
class FakeFile final : public OutputFile {
 public:
  FakeFile(FakeHost& host, std::string path) : host_(host), path_(std::move(path)) {
    // The host gets at the buffer here, so the bytes can be looked at while no path holds them
    // yet.
    host_.writing = data_;
    host_.aside_for = path_;
    ++host_.asides;
    ++host_.outputs_held;
  }
  // The file put down under `hidden`, taken up again.
  FakeFile(FakeHost& host, std::string path, std::string hidden, std::shared_ptr<Bytes> data)
      : host_(host), path_(std::move(path)), data_(std::move(data)), hidden_(std::move(hidden)) {
    // A file taken up counts as held but not as a new file aside. closed_ starts false again, so
    // writes append after the bytes already there.
    host_.writing = data_;
    ++host_.outputs_held;
  }
  ~FakeFile() override {
    --host_.outputs_held;
    // hidden_ is set here only for a file that was taken up and since then neither named nor put
    // down, as take and hide both empty it. Such a file is abandoned and its hidden entry goes
    // with it; a file put down keeps its entry.
    if (!hidden_.empty()) host_.files.erase(hidden_);
  }

  std::size_t write(std::span<const std::byte> data) override {
    const std::size_t n = store(data);
    host_.note(CallKind::detail, [&] {
      // Writes only append, so the size after the write less the bytes stored is the offset where
      // it began.
      return "write " + path_ + " at " + std::to_string(data_->size() - n) + " size " +
             std::to_string(data.size()) + ": " + std::to_string(n);
    });
    return n;
  }
  bool close() override {
    // The file counts as closed even when the close reports a failure: from then on store takes no
    // bytes and hide refuses, while take can still name it.
    closed_ = true;
    host_.note(CallKind::change,
               [&] { return "close " + path_ + ": " + said(!host_.fail_finish); });
    return !host_.fail_finish;
  }
  void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                    std::uint16_t file_time) override {
    host_.note(CallKind::change, [&] {
      return "metadata of " + path_ + ": attributes " + std::to_string(attributes) + " date " +
             std::to_string(file_date) + " time " + std::to_string(file_time);
    });
    host_.finished[path_] = {attributes, file_date, file_time};
    finished_ = true;
    given_ = {attributes, file_date, file_time};
    // Name and metadata may come in either order, and the later of the two records the facts: here
    // for a file already named, in take for one already finished.
    if (!named_.empty()) record_facts(named_);
    // The hook comes last, so it sees the metadata and any facts already recorded.
    if (host_.on_finish) host_.on_finish(host_);
  }
  bool flush() override {
    ++host_.file_flushes;
    host_.note(CallKind::change, [&] { return "flush " + path_ + ": " + said(!host_.fail_flush); });
    return !host_.fail_flush;
  }
  std::optional<FileId> id() const override {
    host_.note(CallKind::detail, [&] { return "id of the file aside for " + path_; });
    return id_of(data_);
  }

  // Gives the file `path`, replacing what holds it or only when it is free.
  NameResult name(const std::string& path, bool replace) {
    const NameResult result = take(path, replace);
    host_.note(CallKind::change, [&] {
      return std::string(replace ? "rename " : "link new ") + path_ + " to " + path + ": " +
             said(result);
    });
    return result;
  }

  // Leaves the data under its hidden path, or `fresh` when it has none,
  // when the file goes. The hidden path; empty when it cannot.
  std::string put_down(const std::string& fresh) {
    const std::string hidden = hide(fresh);
    host_.note(CallKind::change, [&] {
      return "put down " + path_ + ": " + (hidden.empty() ? std::string("no") : hidden);
    });
    return hidden;
  }

 private:
  // The checks are ordered. A refusal comes before the naming is counted, while a held name is
  // found after it, so with fail_place_at 2 and a count from zero, a link that finds its name held
  // is the first naming and the rename after it fails.
  NameResult take(const std::string& path, bool replace) {
    if (replace && host_.unreplaceable.count(path)) return NameResult::refused;
    if (host_.refuse_place || host_.directories.count(path)) return NameResult::refused;
    if (host_.fail_place || ++host_.namings == host_.fail_place_at) return NameResult::failed;
    if (!replace && host_.files.count(path)) return NameResult::held;
    // Only the entry changes, not the older file's buffer, so inputs open on the older file and
    // its other names keep its content.
    host_.files[path] = data_;
    named_ = path;
    // The hidden name goes only once the new one is entered. The exchange also empties hidden_,
    // which keeps the destructor from erasing anything later.
    if (!hidden_.empty()) host_.files.erase(std::exchange(hidden_, std::string()));
    if (finished_) {
      // Only a file that had its metadata before it was named counts as placed; set_metadata on a
      // named file does not raise this count.
      ++host_.outputs_placed;
      record_facts(path);
    }
    return NameResult::done;
  }

  std::string hide(const std::string& fresh) {
    if (closed_ || host_.fail_put_down) return {};
    // A file taken up goes back under the hidden path it came from, and `fresh` is then ignored.
    // Either way hidden_ ends empty, so the destructor leaves the entry made below.
    std::string hidden = hidden_.empty() ? fresh : std::exchange(hidden_, std::string());
    host_.files[hidden] = data_;
    // take_up needs the path the file was meant for, which the hidden name does not tell.
    host_.put_down_for[hidden] = path_;
    return hidden;
  }

  // The write itself: the bytes stored.
  std::size_t store(std::span<const std::byte> data) {
    if (closed_) return 0;
    // The planned write stores one byte less than asked. Writes to a closed file return above and
    // do not count.
    std::size_t n = ++host_.writes == host_.short_write ? data.size() - 1 : data.size();
    // room bounds the whole file, not one write: with room 100 and 90 bytes stored, 10 more fit.
    // The inner minimum keeps the difference at 0, rather than wrapping, when the file already
    // holds more than the room.
    if (host_.room) n = std::min(n, *host_.room - std::min(*host_.room, data_->size()));
    data_->insert(data_->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // What an input opened at `path` tells of the file: the metadata given,
  // the time only where it is a real date.
  void record_facts(const std::string& path) {
    // Every recording takes a new stamp, so the facts differ even when a file of equal size,
    // attributes and time replaces another.
    FileFacts facts{data_->size(), given_.attributes, {1994, 6, 1, 12, 0, 0}, ++host_.stamps};
    if (const auto time = decode_dos_date_time(given_.file_date, given_.file_time))
      facts.modified = *time;
    host_.facts[path] = facts;
  }

  FakeHost& host_;
  std::string path_;
  std::shared_ptr<Bytes> data_ = std::make_shared<Bytes>();
  std::string hidden_;  // the hidden path it holds, once taken up
  bool closed_ = false;
  bool finished_ = false;  // given its metadata
  FakeHost::Finished given_{};
  std::string named_;  // the path the file took, if it took one
};

// An older file linked to a hidden name.
class FakeKept final : public KeptFile {
 public:
  FakeKept(FakeHost& host, std::string path, std::string hidden)
      : host_(host), path_(std::move(path)), hidden_(std::move(hidden)) {}
  // A kept file that was neither dropped nor put back returns to its path by itself. A drop that
  // failed leaves hidden_ set and so ends here too.
  ~FakeKept() override {
    if (!hidden_.empty()) put_back();
  }
  bool put_back() override {
    const auto it = host_.files.find(hidden_);
    host_.note(CallKind::change, [&] {
      return "put back " + hidden_ + " as " + path_ + ": " + said(it != host_.files.end());
    });
    if (it == host_.files.end()) return false;
    // This replaces whatever holds the path by now, such as a new output renamed over the older
    // file.
    host_.files[path_] = it->second;
    host_.files.erase(hidden_);
    hidden_.clear();
    return true;
  }
  bool drop() override {
    // With fail_remove set the erase is not reached, so the file keeps its hidden name and can
    // still be put back.
    const bool dropped = !host_.fail_remove && host_.files.erase(hidden_);
    host_.note(CallKind::change, [&] { return "drop " + hidden_ + ": " + said(dropped); });
    if (dropped) hidden_.clear();
    return dropped;
  }

 private:
  FakeHost& host_;
  std::string path_;
  std::string hidden_;
};

// path_ is put before each name as it stands, so it has to carry its final separator, or be empty.
// The directory's state lives in the host's maps, and two objects for one path see the same files.
class FakeDirectory final : public OutputDirectory {
 public:
  FakeDirectory(FakeHost& host, std::string path) : host_(host), path_(std::move(path)) {
    ++host_.directories_held;
  }
  ~FakeDirectory() override {
    --host_.directories_held;
    host_.note(CallKind::detail, [&] { return "close directory " + path_; });
  }

  std::unique_ptr<OutputFile> create_aside(const std::string& name) override {
    host_.note(CallKind::change, [&] {
      return "create aside for " + path_ + name + ": " + said(!host_.refuse_create);
    });
    if (host_.refuse_create) return nullptr;
    // Nothing enters the host's files yet. The joined path only says what the file is meant for,
    // until link_new or rename_over names it.
    return std::make_unique<FakeFile>(host_, path_ + name);
  }
  Entry entry(const std::string& name) override {
    const std::string path = path_ + name;
    const auto it = host_.files.find(path);
    host_.note(CallKind::detail, [&] {
      if (host_.directories.count(path)) return "entry " + path + ": other";
      if (it == host_.files.end()) return "entry " + path + ": none";
      return "entry " + path + ": regular, replaceable " + said(!host_.unreplaceable.count(path)) +
             ", " + host_.names_of(it->second.get());
    });
    // A directory wins over a file entered at the same path, here as in the note above.
    if (host_.directories.count(path)) return {EntryKind::other, false, std::nullopt};
    if (it == host_.files.end()) return {};
    return {EntryKind::regular, !host_.unreplaceable.count(path), id_of(it->second)};
  }
  bool takes_name(const std::string& name) override {
    ++host_.names_probed;
    // The limit is inclusive: a name of 255 characters is taken, one of 256 is not.
    const bool takes = name.size() <= 255 && !host_.refused_names.count(name);
    host_.note(CallKind::detail,
               [&] { return "takes the name " + path_ + name + ": " + said(takes); });
    return takes;
  }
  NameResult link_new(OutputFile& file, const std::string& name) override {
    // The hook can put a file at the path just before the link, as another program might; the link
    // then finds the name held.
    if (host_.before_link) host_.before_link(host_, path_ + name);
    // The cast is unchecked, so the file must be a FakeFile, from create_aside or take_up. The
    // same holds for rename_over and put_down.
    return static_cast<FakeFile&>(file).name(path_ + name, false);
  }
  NameResult rename_over(OutputFile& file, const std::string& name) override {
    return static_cast<FakeFile&>(file).name(path_ + name, true);
  }
  bool remove(const std::string& name) override {
    // The switch that makes removals fail is shared with the drop of a kept file. Any file removed
    // counts as withdrawn, whether or not it was an output.
    const bool removed = !host_.fail_remove && host_.files.erase(path_ + name);
    host_.note(CallKind::change, [&] { return "remove " + path_ + name + ": " + said(removed); });
    if (removed) ++host_.outputs_withdrawn;
    return removed;
  }
  std::unique_ptr<KeptFile> keep_aside(const std::string& name) override {
    const auto it = host_.files.find(path_ + name);
    if (host_.refuse_keep || it == host_.files.end()) {
      host_.note(CallKind::change, [&] { return "keep aside " + path_ + name + ": no"; });
      return nullptr;
    }
    std::string hidden = path_ + ".meldry-kept-" + std::to_string(++kept_);
    host_.note(CallKind::change, [&] { return "keep aside " + path_ + name + " as " + hidden; });
    // The hidden name is a second entry for the same buffer. The file also stays under its own
    // name until something replaces or removes it.
    host_.files[hidden] = it->second;
    return std::make_unique<FakeKept>(host_, path_ + name, std::move(hidden));
  }
  std::optional<PutDown> put_down(std::unique_ptr<OutputFile>& file) override {
    auto& fake = static_cast<FakeFile&>(*file);
    // The number is one above the successes so far, so the first file put down is offered
    // ".meldry-down-1". A failed attempt leaves the count alone, and the next one is offered the
    // same name.
    const std::string hidden =
        fake.put_down(path_ + ".meldry-down-" + std::to_string(host_.put_downs + 1));
    // On failure the caller keeps its file; only success destroys it and empties the caller's
    // pointer.
    if (hidden.empty()) return std::nullopt;
    ++host_.put_downs;
    const std::uint64_t size = host_.files.at(hidden)->size();
    file.reset();
    // The directory is cut off again, so "out/.meldry-down-1" in "out/" is handed out as
    // ".meldry-down-1", and take_up puts its own path_ before it.
    return PutDown{hidden.substr(path_.size()), size};
  }
  std::unique_ptr<OutputFile> take_up(const PutDown& left) override {
    const auto it = host_.files.find(path_ + left.hidden);
    const auto meant = host_.put_down_for.find(path_ + left.hidden);
    // The hidden entry must exist, must have been made by a put down, and must still have the size
    // noted then, so a file that grew or shrank meanwhile is not taken up.
    const bool found = it != host_.files.end() && meant != host_.put_down_for.end() &&
                       it->second->size() == left.size;
    host_.note(CallKind::change,
               [&] { return "take up " + path_ + left.hidden + ": " + said(found); });
    if (!found) return nullptr;
    // The new object shares the buffer already stored, so the file keeps its id and its bytes
    // across being put down and taken up.
    return std::make_unique<FakeFile>(host_, meant->second, path_ + left.hidden, it->second);
  }
  bool flush() override {
    // This failure is planned by number, counted over all directories of the host, unlike the file
    // flush and the file system sync, which fail for as long as their flags are set.
    const bool flushed = ++host_.directory_flushes != host_.fail_directory_flush;
    host_.note(CallKind::change, [&] { return "flush directory " + path_ + ": " + said(flushed); });
    return flushed;
  }
  bool sync_file_system() override {
    host_.note(CallKind::change,
               [&] { return "sync the file system of " + path_ + ": " + said(!host_.fail_sync); });
    ++host_.file_system_syncs;
    return !host_.fail_sync;
  }
  bool syncs_alone() override { return host_.syncs_alone; }
  bool identity_vouches(const FileId&) override {
    host_.note(CallKind::detail,
               [&] { return "does an identity vouch: " + said(host_.ids_vouch); });
    return host_.ids_vouch;
  }
  bool reaches(const std::string& path, const std::string& name) override {
    ++host_.reaches_asked;
    const bool reached = reach(path, name);
    host_.note(CallKind::detail,
               [&] { return "does " + path + " reach " + path_ + name + ": " + said(reached); });
    return reached;
  }

 private:
  // The name must exist here. The path then reaches it by being the same string or by sharing its
  // buffer, as a second link does; paths are not normalised, so another spelling of the same place
  // matches only if it has an entry of its own.
  bool reach(const std::string& path, const std::string& name) const {
    const auto target = host_.files.find(path_ + name);
    if (target == host_.files.end()) return false;
    const auto other = host_.files.find(path);
    return path == path_ + name || (other != host_.files.end() && other->second == target->second);
  }

  FakeHost& host_;
  std::string path_;
  int kept_ = 0;  // files kept aside so far
};

}  // namespace

// Pieces are numbered from 0 by their place in the vector: base "REPORT." with three specs gives
// REPORT.0, REPORT.1 and REPORT.2.
void FakeHost::add_pieces(const std::string& base, const std::vector<PieceSpec>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    add(base + std::to_string(i), encode_piece(pieces[i]));
}

void FakeHost::press(std::string_view typed) {
  for (char c : typed) keys.push_back(KeyPress{false, c});
}

// Lists every path that shares the buffer, joined by " = ", so notes identify a file by its names
// instead of by an address that changes from run to run.
std::string FakeHost::names_of(const Bytes* file) const {
  std::string names;
  for (const auto& [path, bytes] : files)
    if (bytes.get() == file) names += (names.empty() ? "" : " = ") + path;
  return names.empty() ? "no name" : names;
}

bool FakeHost::prints_to_terminal() {
  note(CallKind::detail, [&] { return "prints to a terminal: " + said(terminal); });
  return terminal;
}

KeyPress FakeHost::read_key() {
  ++keys_read;
  log += "<key>";
  // The press is copied, because the queue's front goes away below. An empty queue reads as the
  // end of input.
  const KeyPress press = keys.empty() ? KeyPress{true, 0} : keys.front();
  note(CallKind::dialogue, [&] {
    // The cast keeps a key above 127 from printing as negative where char is signed: byte 0xE9
    // shows as 233, not -23.
    return press.end_of_input ? std::string("key: end of input")
                              : "key: " + std::to_string(static_cast<unsigned char>(press.key));
  });
  // An end of input stays in the queue, so every later read meets it again.
  if (press.end_of_input) return press;
  // The key leaves the queue before the hook runs, so the hook sees only the keys still to come
  // and may add more.
  keys.pop_front();
  if (on_key) on_key(*this, press.key);
  return press;
}

std::unique_ptr<InputFile> FakeHost::open_input(const std::string& path) {
  const auto it = files.find(path);
  // The open is counted before the path is looked up, so tries at missing or refused paths use up
  // numbers towards fail_open.
  const bool opened = ++opens != fail_open && it != files.end() && !refuse_open.count(path);
  note(CallKind::detail, [&] { return "open " + path + ": " + said(opened); });
  if (!opened) return nullptr;
  return std::make_unique<FakeInput>(*this, path, it->second);
}

std::unique_ptr<OutputDirectory> FakeHost::open_directory(const std::string& directory) {
  // Only a file in the directory's place stops the open: "out/" fails when "out" is a file. A
  // directory that nothing mentions still opens, and so does the empty path.
  const bool opened = directory.empty() || !files.count(directory.substr(0, directory.size() - 1));
  note(CallKind::detail, [&] { return "open directory " + directory + ": " + said(opened); });
  if (!opened) return nullptr;
  return std::make_unique<FakeDirectory>(*this, directory);
}

OpenFault FakeHost::open_fault(const std::string& path) {
  const OpenFault fault = fault_of(path);
  note(CallKind::detail, [&] { return "why can " + path + " not be opened: " + said(fault); });
  return fault;
}

OpenFault FakeHost::fault_of(const std::string& path) const {
  // A listed fault overrides what the maps would say. An open that failed only by its number in
  // open_input is not known here, so a path present in the files then answers none.
  if (const auto listed = open_faults.find(path); listed != open_faults.end())
    return listed->second;
  if (refuse_open.count(path)) return OpenFault::other;
  if (files.count(path)) return OpenFault::none;
  if (directories.count(path) ||
      (!path.empty() && spelling.dir_endings.find(path.back()) != std::string_view::npos))
    return OpenFault::directory;
  return OpenFault::missing;
}

// Yields the same id as an input open on that path and as an output named to it, so all three can
// be compared.
std::optional<FileId> FakeHost::file_id(const std::string& path) {
  const auto it = files.find(path);
  note(CallKind::detail, [&] {
    return "id of " + path + ": " + (it == files.end() ? "none" : names_of(it->second.get()));
  });
  if (it == files.end()) return std::nullopt;
  return id_of(it->second);
}

std::uint16_t FakeHost::Drives::removable_media_query(int drive) {
  // Each query is kept, in order, so the drives asked about can be checked; a drive without an
  // answer counts as invalid.
  asked.push_back(drive);
  const auto it = answers.find(drive);
  return it == answers.end() ? media_invalid_drive : it->second;
}

DriveClass FakeHost::classify_medium(const std::string& path) {
  const DriveClass medium = medium_of(path);
  note(CallKind::detail, [&] { return "medium of " + path + ": " + said(medium); });
  return medium;
}

DriveClass FakeHost::medium_of(const std::string& path) {
  // With drives set, the classification by drive letter runs on their answers. Otherwise the first
  // directory that begins the path decides, in the container's order, and `drive` covers the rest.
  if (drives) return classify_by_drive_letter(path, *drives);
  for (const auto& [directory, medium] : drive_of_directory)
    if (path.starts_with(directory)) return medium;
  return drive;
}

std::optional<std::uint64_t> FakeHost::free_bytes(const std::string& directory) {
  note(CallKind::detail, [&] {
    return "free bytes in " + directory + ": " +
           (free_space ? std::to_string(*free_space) : std::string("unknown"));
  });
  return free_space;
}

std::unique_ptr<StopWatch> FakeHost::watch_for_stop() {
  struct Watch final : StopWatch {
    explicit Watch(FakeHost& host) : host(host) {
      ++host.watches_held;
      host.note(CallKind::detail, [] { return std::string("watch for a stop"); });
    }
    ~Watch() override {
      --host.watches_held;
      host.note(CallKind::detail, [] { return std::string("end the watch for a stop"); });
    }
    bool stop_asked() const override {
      // A stop_at_write of 0 means no stop. With 3, the answer turns true once the third write has
      // been counted and stays so while the count stands at 3 or more.
      const bool asked = host.stop_at_write != 0 && host.writes >= host.stop_at_write;
      host.note(CallKind::detail, [&] { return "stop asked: " + said(asked); });
      return asked;
    }
    FakeHost& host;
  };
  return std::make_unique<Watch>(*this);
}

std::unique_ptr<std::byte[]> FakeHost::allocate(std::size_t size) {
  note(CallKind::detail,
       [&] { return "allocate " + std::to_string(size) + ": " + said(!refuse_allocate); });
  if (refuse_allocate) return nullptr;
  // make_unique zeroes the array, so the caller gets cleared memory.
  return std::make_unique<std::byte[]>(size);
}

std::optional<std::vector<std::string>> FakeHost::list_directory(const std::string& directory) {
  std::vector<std::string> names;
  bool exists = false;
  // A directory exists here by having something beneath it. For "in/", the file "in/A.0" is listed
  // as "A.0", while "in/sub/B.0" only proves that the directory exists.
  const auto look = [&](const std::string& path) {
    if (!path.starts_with(directory) || path.size() == directory.size()) return;
    exists = true;
    // The search starts behind the directory's own part, so separators within it do not count as
    // deeper levels.
    if (path.find('/', directory.size()) == std::string::npos)
      names.push_back(path.substr(directory.size()));
  };
  for (const auto& [path, bytes] : files) look(path);
  for (const auto& path : directories) look(path);
  note(CallKind::detail, [&] {
    std::string line = "list " + directory + ":";
    if (!exists) return line + " none";
    for (const auto& name : names) line += " " + name;
    return line;
  });
  // No value means that no path lies beneath the directory; an empty list means that all of them
  // lie deeper.
  if (!exists) return std::nullopt;
  return names;
}

}  // namespace meldry::testing
