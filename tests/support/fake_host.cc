// The in-memory host.
#include "support/fake_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace meldry::testing {
namespace {

std::optional<FileId> id_of(const std::shared_ptr<Bytes>& file) {
  return FileId{1, reinterpret_cast<std::uintptr_t>(file.get())};
}

class FakeInput final : public InputFile {
 public:
  FakeInput(FakeHost& host, std::string path, std::shared_ptr<Bytes> file)
      : host_(host), path_(std::move(path)), file_(std::move(file)) {
    host_.log += "<open " + path_ + ">";
  }
  ~FakeInput() override { host_.log += "<close " + path_ + ">"; }

  std::int64_t read(std::span<std::byte> buffer) override {
    if (++host_.reads == host_.fail_read) return -1;
    const std::size_t n =
        position_ >= file_->size() ? 0 : std::min(buffer.size(), file_->size() - position_);
    std::copy_n(file_->begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    if (host_.on_read) host_.on_read(host_);
    return static_cast<std::int64_t>(n);
  }
  bool seek(std::int64_t offset) override {
    if (++host_.seeks == host_.fail_seek || offset < 0) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
  }
  std::optional<FileId> id() const override { return id_of(file_); }
  std::optional<FileFacts> facts() const override {
    const auto it = host_.facts.find(path_);
    if (it != host_.facts.end()) return it->second;
    return FileFacts{file_->size(), 0x20, {1994, 6, 1, 12, 0, 0}};
  }

 private:
  FakeHost& host_;
  std::string path_;
  std::shared_ptr<Bytes> file_;
  std::size_t position_ = 0;
};

class FakeFile final : public OutputFile {
 public:
  FakeFile(FakeHost& host, std::string path) : host_(host), path_(std::move(path)) {
    host_.writing = data_;
    host_.aside_for = path_;
    ++host_.asides;
    ++host_.outputs_held;
  }
  // The file put down under `hidden`, taken up again.
  FakeFile(FakeHost& host, std::string path, std::string hidden, std::shared_ptr<Bytes> data)
      : host_(host), path_(std::move(path)), data_(std::move(data)), hidden_(std::move(hidden)) {
    host_.writing = data_;
    ++host_.outputs_held;
  }
  ~FakeFile() override {
    --host_.outputs_held;
    if (!hidden_.empty()) host_.files.erase(hidden_);
  }

  std::size_t write(std::span<const std::byte> data) override {
    if (closed_) return 0;
    std::size_t n = ++host_.writes == host_.short_write ? data.size() - 1 : data.size();
    if (host_.room) n = std::min(n, *host_.room - std::min(*host_.room, data_->size()));
    data_->insert(data_->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  bool close() override {
    closed_ = true;
    return !host_.fail_finish;
  }
  void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                    std::uint16_t file_time) override {
    host_.finished[path_] = {attributes, file_date, file_time};
    finished_ = true;
    given_ = {attributes, file_date, file_time};
    if (!named_.empty()) record_facts(named_);
    if (host_.on_finish) host_.on_finish(host_);
  }
  bool flush() override {
    ++host_.file_flushes;
    return !host_.fail_flush;
  }
  std::optional<FileId> id() const override { return id_of(data_); }

  // Gives the file `path`, replacing what holds it or only when it is free.
  NameResult name(const std::string& path, bool replace) {
    if (host_.refuse_place || host_.directories.count(path)) return NameResult::refused;
    if (host_.fail_place || ++host_.namings == host_.fail_place_at) return NameResult::failed;
    if (!replace && host_.files.count(path)) return NameResult::held;
    host_.files[path] = data_;
    named_ = path;
    if (!hidden_.empty()) host_.files.erase(std::exchange(hidden_, std::string()));
    if (finished_) {
      ++host_.outputs_placed;
      record_facts(path);
    }
    return NameResult::done;
  }

  // Leaves the data under its hidden path, or `fresh` when it has none,
  // when the file goes. The hidden path; empty when it cannot.
  std::string put_down(const std::string& fresh) {
    if (closed_ || host_.fail_put_down) return {};
    std::string hidden = hidden_.empty() ? fresh : std::exchange(hidden_, std::string());
    host_.files[hidden] = data_;
    host_.put_down_for[hidden] = path_;
    return hidden;
  }

 private:
  // What an input opened at `path` tells of the file: the metadata given,
  // the time only where it is a real date.
  void record_facts(const std::string& path) {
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
  ~FakeKept() override {
    if (!hidden_.empty()) put_back();
  }
  bool put_back() override {
    const auto it = host_.files.find(hidden_);
    if (it == host_.files.end()) return false;
    host_.files[path_] = it->second;
    host_.files.erase(hidden_);
    hidden_.clear();
    return true;
  }
  bool drop() override {
    if (host_.fail_remove || !host_.files.erase(hidden_)) return false;
    hidden_.clear();
    return true;
  }

 private:
  FakeHost& host_;
  std::string path_;
  std::string hidden_;
};

class FakeDirectory final : public OutputDirectory {
 public:
  FakeDirectory(FakeHost& host, std::string path) : host_(host), path_(std::move(path)) {
    ++host_.directories_held;
  }
  ~FakeDirectory() override { --host_.directories_held; }

  std::unique_ptr<OutputFile> create_aside(const std::string& name) override {
    if (host_.refuse_create) return nullptr;
    return std::make_unique<FakeFile>(host_, path_ + name);
  }
  Entry entry(const std::string& name) override {
    const std::string path = path_ + name;
    if (host_.directories.count(path)) return {EntryKind::other, false, std::nullopt};
    const auto it = host_.files.find(path);
    if (it == host_.files.end()) return {};
    return {EntryKind::regular, !host_.unreplaceable.count(path), id_of(it->second)};
  }
  bool takes_name(const std::string& name) override {
    ++host_.names_probed;
    return name.size() <= 255 && !host_.refused_names.count(name);
  }
  NameResult link_new(OutputFile& file, const std::string& name) override {
    if (host_.before_link) host_.before_link(host_, path_ + name);
    return static_cast<FakeFile&>(file).name(path_ + name, false);
  }
  NameResult rename_over(OutputFile& file, const std::string& name) override {
    if (host_.unreplaceable.count(path_ + name)) return NameResult::refused;
    return static_cast<FakeFile&>(file).name(path_ + name, true);
  }
  bool remove(const std::string& name) override {
    if (host_.fail_remove || !host_.files.erase(path_ + name)) return false;
    ++host_.outputs_withdrawn;
    return true;
  }
  std::unique_ptr<KeptFile> keep_aside(const std::string& name) override {
    const auto it = host_.files.find(path_ + name);
    if (host_.refuse_keep || it == host_.files.end()) return nullptr;
    std::string hidden = path_ + ".meldry-kept-" + std::to_string(++kept_);
    host_.files[hidden] = it->second;
    return std::make_unique<FakeKept>(host_, path_ + name, std::move(hidden));
  }
  std::optional<std::string> put_down(std::unique_ptr<OutputFile>& file) override {
    const std::string hidden = static_cast<FakeFile&>(*file).put_down(
        path_ + ".meldry-down-" + std::to_string(host_.put_downs + 1));
    if (hidden.empty()) return std::nullopt;
    ++host_.put_downs;
    file.reset();
    return hidden.substr(path_.size());
  }
  std::unique_ptr<OutputFile> take_up(const std::string& hidden) override {
    const auto it = host_.files.find(path_ + hidden);
    const auto meant = host_.put_down_for.find(path_ + hidden);
    if (it == host_.files.end() || meant == host_.put_down_for.end()) return nullptr;
    return std::make_unique<FakeFile>(host_, meant->second, path_ + hidden, it->second);
  }
  bool flush() override { return ++host_.directory_flushes != host_.fail_directory_flush; }
  bool sync_file_system() override {
    ++host_.file_system_syncs;
    return true;
  }
  bool identity_vouches(const FileId&) override { return host_.ids_vouch; }
  bool reaches(const std::string& path, const std::string& name) override {
    ++host_.reaches_asked;
    const auto target = host_.files.find(path_ + name);
    if (target == host_.files.end()) return false;
    const auto other = host_.files.find(path);
    return path == path_ + name || (other != host_.files.end() && other->second == target->second);
  }

 private:
  FakeHost& host_;
  std::string path_;
  int kept_ = 0;  // files kept aside so far
};

}  // namespace

void FakeHost::add_pieces(const std::string& base, const std::vector<PieceSpec>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i)
    add(base + std::to_string(i), encode_piece(pieces[i]));
}

void FakeHost::press(std::string_view typed) {
  for (char c : typed) keys.push_back(KeyPress{false, c});
}

KeyPress FakeHost::read_key() {
  ++keys_read;
  log += "<key>";
  if (keys.empty()) return KeyPress{true, 0};
  const KeyPress press = keys.front();
  keys.pop_front();
  if (on_key) on_key(*this, press.key);
  return press;
}

std::unique_ptr<InputFile> FakeHost::open_input(const std::string& path) {
  const auto it = files.find(path);
  if (++opens == fail_open || it == files.end() || refuse_open.count(path)) return nullptr;
  return std::make_unique<FakeInput>(*this, path, it->second);
}

std::unique_ptr<OutputDirectory> FakeHost::open_directory(const std::string& directory) {
  if (!directory.empty() && files.count(directory.substr(0, directory.size() - 1))) return nullptr;
  return std::make_unique<FakeDirectory>(*this, directory);
}

OpenFault FakeHost::open_fault(const std::string& path) {
  if (const auto listed = open_faults.find(path); listed != open_faults.end())
    return listed->second;
  if (refuse_open.count(path)) return OpenFault::other;
  if (files.count(path)) return OpenFault::none;
  if (directories.count(path) ||
      (!path.empty() && spelling.dir_endings.find(path.back()) != std::string_view::npos))
    return OpenFault::directory;
  return OpenFault::missing;
}

std::optional<FileId> FakeHost::file_id(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return id_of(it->second);
}

std::uint16_t FakeHost::Drives::removable_media_query(int drive) {
  asked.push_back(drive);
  const auto it = answers.find(drive);
  return it == answers.end() ? media_invalid_drive : it->second;
}

DriveClass FakeHost::classify_medium(const std::string& path) {
  if (drives) return classify_by_drive_letter(path, *drives);
  for (const auto& [directory, medium] : drive_of_directory)
    if (path.starts_with(directory)) return medium;
  return drive;
}

std::unique_ptr<StopWatch> FakeHost::watch_for_stop() {
  struct Watch final : StopWatch {
    explicit Watch(FakeHost& host) : host(host) { ++host.watches_held; }
    ~Watch() override { --host.watches_held; }
    bool stop_asked() const override {
      return host.stop_at_write != 0 && host.writes >= host.stop_at_write;
    }
    FakeHost& host;
  };
  return std::make_unique<Watch>(*this);
}

std::unique_ptr<std::byte[]> FakeHost::allocate(std::size_t size) {
  if (refuse_allocate) return nullptr;
  return std::make_unique<std::byte[]>(size);
}

std::optional<std::vector<std::string>> FakeHost::list_directory(const std::string& directory) {
  std::vector<std::string> names;
  bool exists = false;
  const auto look = [&](const std::string& path) {
    if (!path.starts_with(directory) || path.size() == directory.size()) return;
    exists = true;
    if (path.find('/', directory.size()) == std::string::npos)
      names.push_back(path.substr(directory.size()));
  };
  for (const auto& [path, bytes] : files) look(path);
  for (const auto& path : directories) look(path);
  if (!exists) return std::nullopt;
  return names;
}

}  // namespace meldry::testing
