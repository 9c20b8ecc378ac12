// The host inside the page's Web Worker: the pieces and their recovery files
// are the File objects the user picked, read where they lie; the recreated
// file goes to the page in batches; the console is the page's log pane.
#include "platform/platform_web.h"

#include <emscripten.h>

#include <cstdio>
#include <string>

#include "platform/conventions.h"
#include "platform/platform.h"

// The worker script keeps the picked files in Module.pieces, an array of File
// objects with distinct names, and changes it only between runs.
// clang-format off
EM_JS(int, web_find_piece, (const char* name), {
  const wanted = UTF8ToString(name);
  return Module.pieces.findIndex(file => file.name === wanted);
});

// How many files the page handed over; and the length of file `index`'s name
// in UTF-8 without a NUL, the name copied with its NUL into `buffer` of `size`
// bytes when it fits.
EM_JS(int, web_file_count, (), {
  return Module.pieces.length;
});

EM_JS(int, web_file_name, (int index, char* buffer, int size), {
  const name = Module.pieces[index].name;
  if (lengthBytesUTF8(name) < size) stringToUTF8(name, buffer, size);
  return lengthBytesUTF8(name);
});

// The worker script holds the stretches of the pieces its readers have read
// ahead (see worker.js). This copies what they hold of bytes offset onwards
// of piece index, at most size, and says how many; *more becomes 1 when it
// stopped at a stretch still to come. -1: no such piece.
EM_JS(double, web_read_held, (int index, double offset, std::byte* buffer, int size, int* more), {
  return Module.readHeld(index, offset, buffer, size, more);
});

// Waits for the stretch of piece index at offset, where `size` bytes are
// wanted and `jumped` is 1 when the last read of this input ended elsewhere:
// 1 once it is held, 0 when the piece cannot be read (it went away or changed
// since it was picked).
EM_ASYNC_JS(int, web_fetch_stretch, (int index, double offset, int size, int jumped), {
  return await Module.fetchStretch(index, offset, size, jumped) ? 1 : 0;
});

// An input of piece index was opened, or closed: the worker reads ahead for
// the files open.
EM_JS(void, web_opened, (int index), {
  Module.opened(index);
});

EM_JS(void, web_closed, (int index), {
  Module.closed(index);
});

// The picked file's size, and its modification time in this browser's local
// time as six fields from the year down to the second.
EM_JS(double, web_piece_facts, (int index, int* fields), {
  const file = Module.pieces[index];
  if (!file) return -1;
  const when = new Date(file.lastModified);
  const values = [when.getFullYear(), when.getMonth() + 1, when.getDate(), when.getHours(),
                  when.getMinutes(), when.getSeconds()];
  HEAP32.set(values, fields >> 2);
  return file.size;
});

// Every message of the program's goes through the worker's one way of posting.
EM_JS(void, web_post, (const char* type, const char* fields, int size), {
  Module.post(Object.assign({type: UTF8ToString(type)}, JSON.parse(UTF8ToString(fields, size))));
});

// The pass's blocks are gathered into batches for the page; true when the
// page is to write some of them to the disk before the pass goes on.
EM_JS(int, web_write_block, (const std::byte* data, int size), {
  return Module.takeOutput(data, size) ? 1 : 0;
});

// Resumes once the page has written enough of the batches it was sent.
EM_ASYNC_JS(void, web_wait_for_page, (), {
  await Module.drain();
});

// Sends the last batch and waits until the page has every one.
EM_ASYNC_JS(void, web_end_output, (), {
  await Module.endOutput();
});

// clang-format on

namespace meldry {
namespace {

// Pieces live under this directory of the worker's own naming; nothing else exists.
constexpr std::string_view piece_directory = "in/";

std::optional<int> find_piece(const std::string& path) {
  if (!path.starts_with(piece_directory)) return std::nullopt;
  const int index = web_find_piece(path.c_str() + piece_directory.size());
  if (index < 0) return std::nullopt;
  return index;
}

// Inputs and the output get ids on separate devices, so they never compare equal.
constexpr std::uint64_t piece_device = 1;
constexpr std::uint64_t output_device = 2;

class WebInput final : public InputFile {
 public:
  explicit WebInput(int index) : index_(index) { web_opened(index_); }
  ~WebInput() override { web_closed(index_); }
  WebInput(const WebInput&) = delete;
  WebInput& operator=(const WebInput&) = delete;

  // Fills the buffer, waiting for stretches still to be read, so that fewer
  // bytes come back only at the end of the piece.
  std::int64_t read(std::span<std::byte> buffer) override {
    std::size_t done = 0;
    const bool jumped = position_ != read_to_;
    while (done < buffer.size()) {
      int more = 0;
      const int size = static_cast<int>(buffer.size() - done);
      const double got =
          web_read_held(index_, static_cast<double>(position_), buffer.data() + done, size, &more);
      if (got < 0) return -1;
      done += static_cast<std::size_t>(got);
      position_ += static_cast<std::int64_t>(got);
      if (!more) break;
      // Bytes found held at a jump lead on from there.
      if (!web_fetch_stretch(index_, static_cast<double>(position_), size - static_cast<int>(got),
                             jumped && done == 0 ? 1 : 0))
        return -1;
    }
    read_to_ = position_;
    return static_cast<std::int64_t>(done);
  }

  bool seek(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }

  std::optional<FileId> id() const override {
    return FileId{piece_device, static_cast<std::uint64_t>(index_)};
  }

  // A browser has no attributes: every file is an ordinary one.
  std::optional<FileFacts> facts() const override {
    int fields[6] = {};
    const double size = web_piece_facts(index_, fields);
    if (size < 0) return std::nullopt;
    return FileFacts{static_cast<std::uint64_t>(size),
                     0x20,
                     {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]}};
  }

 private:
  int index_;
  std::int64_t position_ = 0;
  std::int64_t read_to_ = 0;  // where the last read ended
};

// The file goes to the page as it is written; the page holds it until the
// run names it, and offers a split's pieces only once the run has named
// every one, so a file never named was never offered.
class WebFile final : public OutputFile {
 public:
  explicit WebFile(std::string_view name) {
    post_to_page(PageMessage::output, "{\"name\":" + json_string(name) + "}");
  }

  std::size_t write(std::span<const std::byte> data) override {
    if (web_write_block(data.data(), static_cast<int>(data.size()))) web_wait_for_page();
    return data.size();
  }

  // The page has every block before the next file begins.
  bool close() override {
    web_end_output();
    return true;
  }

  void set_metadata(std::uint16_t attributes, std::uint16_t file_date,
                    std::uint16_t file_time) override {
    finished_ = true;
    attributes_ = attributes;
    file_date_ = file_date;
    file_time_ = file_time;
  }

  // Where the file lands on the disk, and when, the browser decides.
  bool flush() override { return true; }

  std::optional<FileId> id() const override { return FileId{output_device, 0}; }

  // A download cannot carry the attributes, date and time, so the page shows
  // them. What a run that stopped wrote is of no use to the page: only a
  // file given its metadata is offered.
  NameResult name() {
    if (!finished_) return NameResult::refused;
    post_to_page(PageMessage::finished, "{\"attributes\":" + std::to_string(attributes_) +
                                            ",\"date\":" + std::to_string(file_date_) +
                                            ",\"time\":" + std::to_string(file_time_) + "}");
    return NameResult::done;
  }

 private:
  std::uint16_t attributes_ = 0;
  std::uint16_t file_date_ = 0;
  std::uint16_t file_time_ = 0;
  bool finished_ = false;
};

// Downloads: no name is ever held, and none lands among the pieces.
class WebDirectory final : public OutputDirectory {
 public:
  std::unique_ptr<OutputFile> create_aside(const std::string& name) override {
    return std::make_unique<WebFile>(name);
  }
  Entry entry(const std::string&) override { return {}; }
  // The browser names the download as it can.
  bool takes_name(const std::string&) override { return true; }
  NameResult link_new(OutputFile& file, const std::string&) override {
    return static_cast<WebFile&>(file).name();
  }
  NameResult rename_over(OutputFile& file, const std::string&) override {
    return static_cast<WebFile&>(file).name();
  }
  bool remove(const std::string&) override { return true; }
  // No name ever holds a file to keep.
  std::unique_ptr<KeptFile> keep_aside(const std::string&) override { return nullptr; }
  // A download cannot be set down and taken up again; the page's output is
  // never on removable media.
  std::optional<PutDown> put_down(std::unique_ptr<OutputFile>&) override { return std::nullopt; }
  std::unique_ptr<OutputFile> take_up(const PutDown&) override { return nullptr; }
  bool flush() override { return true; }
  bool sync_file_system() override { return true; }
  bool identity_vouches(const FileId&) override { return false; }
  bool reaches(const std::string&, const std::string&) override { return false; }
};

// The worker receives no signals: the page ends a run by ending the worker.
class NoStops final : public StopWatch {
 public:
  bool stop_asked() const override { return false; }
};

class WebHost final : public Host {
 public:
  // The download may be saved on any system, so a name that Windows turns
  // into a device or cannot store is refused here too.
  HostConventions conventions() const override {
    HostConventions spelling = posix_conventions;
    spelling.device_names = windows_device_names;
    spelling.windows_names = true;
    return spelling;
  }

  void print(std::string_view text) override {
    post_to_page(PageMessage::log, "{\"text\":" + json_string(text) + "}");
  }

  // The page shows the text as it comes, with no terminal to rewrite a line on.
  bool prints_to_terminal() override { return false; }

  // The pass asks for keys only on removable media, which this host never has.
  KeyPress read_key() override { return KeyPress{true, 0}; }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    const auto index = find_piece(path);
    if (!index) return nullptr;
    return std::make_unique<WebInput>(*index);
  }

  // The page hands over picked files only, so a name it lacks is missing;
  // the outputs go to the page wherever they are named, so a path that ends
  // in a separator is a directory that exists.
  OpenFault open_fault(const std::string& path) override {
    if (find_piece(path)) return OpenFault::none;
    return !path.empty() && path.back() == '/' ? OpenFault::directory : OpenFault::missing;
  }

  std::unique_ptr<OutputDirectory> open_directory(const std::string&) override {
    return std::make_unique<WebDirectory>();
  }

  std::optional<FileId> file_id(const std::string& path) override {
    const auto index = find_piece(path);
    if (!index) return std::nullopt;
    return FileId{piece_device, static_cast<std::uint64_t>(*index)};
  }

  // Every picked file is there at once: a piece that is missing ends the run,
  // and the page runs it again once the user has added the piece.
  DriveClass classify_medium(const std::string&) override { return DriveClass::fixed; }

  std::optional<std::uint64_t> free_bytes(const std::string&) override { return std::nullopt; }
  // The files the page handed over, the set's pieces and recovery files, are
  // all the pieces' directory holds; every other directory is empty.
  std::optional<std::vector<std::string>> list_directory(const std::string& directory) override {
    std::vector<std::string> names;
    if (directory != piece_directory) return names;
    const int count = web_file_count();
    for (int index = 0; index < count; ++index) {
      std::string name(static_cast<std::size_t>(web_file_name(index, nullptr, 0)), '\0');
      web_file_name(index, name.data(), static_cast<int>(name.size()) + 1);
      names.push_back(std::move(name));
    }
    return names;
  }

  std::unique_ptr<StopWatch> watch_for_stop() override { return std::make_unique<NoStops>(); }

  // Every output goes to the page, which cannot hand it back.
  bool reads_back_outputs() override { return false; }
};

}  // namespace

std::string_view page_message_name(PageMessage type) {
  switch (type) {
    case PageMessage::log:
      return "log";
    case PageMessage::piece:
      return "piece";
    case PageMessage::header:
      return "header";
    case PageMessage::output:
      return "output";
    case PageMessage::finished:
      return "finished";
  }
  return "";
}

void post_to_page(PageMessage type, std::string_view fields) {
  web_post(page_message_name(type).data(), fields.data(), static_cast<int>(fields.size()));
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

std::unique_ptr<Host> make_host() { return std::make_unique<WebHost>(); }

}  // namespace meldry
