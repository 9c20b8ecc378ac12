// The host inside the page's Web Worker: the pieces are the File objects the
// user picked, read where they lie; the recreated file goes to the page block
// by block; the console is the page's log pane.
#include "platform/platform_web.h"

#include <emscripten.h>

#include <new>

#include "platform/conventions.h"
#include "platform/platform.h"

// The worker script keeps the picked files in Module.pieces, an array of File
// objects with distinct names, and changes it only between runs.
// clang-format off
EM_JS(int, web_find_piece, (const char* name), {
  const wanted = UTF8ToString(name);
  return Module.pieces.findIndex(file => file.name === wanted);
});

// Reads go to the File in windows of 32 MiB, as each read of a File costs far
// more than its bytes (a 1 GiB set reads in about 1.6 s so, 3 s in windows
// of 4 MiB); only the one window is held. A read past the window's
// end reads a new window, unless the window already reaches the file's end.
EM_JS(double, web_read_piece, (int index, double offset, std::byte* buffer, int size), {
  const file = Module.pieces[index];
  if (!file) return -1;
  let held = Module.readWindow;
  const covers = held && held.file === file && offset >= held.start &&
                 (offset + size <= held.end || held.end >= file.size);
  if (!covers) {
    try {
      let end = offset + Math.max(size, 32 << 20);
      if (file.size - end < 1 << 20) end = file.size;  // the trailer too, not in a read of its own
      const bytes = new FileReaderSync().readAsArrayBuffer(file.slice(offset, end));
      held = {file: file, start: offset, end: offset + bytes.byteLength,
              bytes: new Uint8Array(bytes)};
    } catch (e) {
      return -1;  // the file went away or changed since it was picked
    }
    Module.readWindow = held;
  }
  const from = offset - held.start;
  const bytes = held.bytes.subarray(from, Math.min(from + size, held.bytes.length));
  HEAPU8.set(bytes, buffer);
  // A note every 4 MiB the pass takes tells the page how far into the piece it is.
  const step = 4 << 20;
  const reached = offset + bytes.length;
  if (Math.floor(reached / step) !== Math.floor(offset / step) || reached === file.size) {
    postMessage({type: "progress", name: file.name, offset: reached, size: file.size});
  }
  return bytes.length;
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

EM_JS(void, web_post_json, (const char* json, int size), {
  postMessage(JSON.parse(UTF8ToString(json, size)));
});

EM_JS(void, web_post_text, (const char* text, int size), {
  postMessage({type: "log", text: UTF8ToString(text, size)});
});

// The recreated file's name, the stored name as decoded by the pass (UTF-8).
EM_JS(void, web_begin_output, (const char* name, int size), {
  postMessage({type: "output", name: UTF8ToString(name, size)});
});

// The pass's blocks are gathered into batches of 4 MiB, each moved to the
// page, not copied, once full: a message per block would keep the page busy
// with messages, and the worker holds no more than the one batch. The worker
// script drops a batch a run left unfinished.
EM_JS(void, web_write_block, (const std::byte* data, int size), {
  const batchSize = 4 << 20;
  while (size > 0) {
    if (!Module.batch) Module.batch = {bytes: new Uint8Array(batchSize), fill: 0};
    const batch = Module.batch;
    const taken = Math.min(size, batchSize - batch.fill);
    batch.bytes.set(HEAPU8.subarray(data, data + taken), batch.fill);
    batch.fill += taken;
    data += taken;
    size -= taken;
    if (batch.fill === batchSize) {
      postMessage({type: "block", block: batch.bytes}, [batch.bytes.buffer]);
      Module.batch = null;
    }
  }
});

EM_JS(void, web_finish_output, (int attributes, int file_date, int file_time), {
  const batch = Module.batch;
  if (batch && batch.fill) {
    const block = batch.bytes.slice(0, batch.fill);
    postMessage({type: "block", block: block}, [block.buffer]);
  }
  Module.batch = null;
  postMessage({type: "finished", attributes: attributes, date: file_date, time: file_time});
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
  explicit WebInput(int index) : index_(index) {}

  std::int64_t read(std::span<std::byte> buffer) override {
    const double got = web_read_piece(index_, static_cast<double>(position_), buffer.data(),
                                      static_cast<int>(buffer.size()));
    if (got < 0) return -1;
    position_ += static_cast<std::int64_t>(got);
    return static_cast<std::int64_t>(got);
  }

  bool seek(std::int64_t offset) override {
    if (offset < 0) return false;
    position_ = offset;
    return true;
  }

  CopyResult copy(std::int64_t length, OutputFile* output, std::span<std::byte> buffer,
                  const CopySeen& seen) override {
    return copy_block_by_block(*this, length, output, buffer, seen);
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
};

class WebOutput final : public OutputFile {
 public:
  explicit WebOutput(std::string_view name) {
    web_begin_output(name.data(), static_cast<int>(name.size()));
  }

  std::size_t write(std::span<const std::byte> data) override {
    web_write_block(data.data(), static_cast<int>(data.size()));
    written_ += static_cast<std::int64_t>(data.size());
    return data.size();
  }

  std::int64_t expect(std::int64_t) override { return written_; }

  bool finish(std::uint16_t attributes, std::uint16_t file_date, std::uint16_t file_time) override {
    attributes_ = attributes;
    file_date_ = file_date;
    file_time_ = file_time;
    return true;
  }

  // A download never lands among the pieces.
  bool would_replace(const std::string&) override { return false; }

  // A download cannot carry the attributes, date and time, so the page shows them.
  PlaceResult place() override {
    web_finish_output(attributes_, file_date_, file_time_);
    return PlaceResult::placed;
  }

  std::optional<FileId> id() const override { return FileId{output_device, 0}; }

  // The page offers a split's pieces only once the run has written every
  // one, so a set taken back was never offered.
  bool withdraw() override { return true; }

 private:
  std::int64_t written_ = 0;
  std::uint16_t attributes_ = 0;
  std::uint16_t file_date_ = 0;
  std::uint16_t file_time_ = 0;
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
    web_post_text(text.data(), static_cast<int>(text.size()));
  }

  // The pass asks for keys only on removable media, which this host never has.
  KeyPress read_key() override { return KeyPress{true, 0}; }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    const auto index = find_piece(path);
    if (!index) return nullptr;
    return std::make_unique<WebInput>(*index);
  }

  std::unique_ptr<OutputFile> create_output(const std::string&, const std::string& name) override {
    return std::make_unique<WebOutput>(name);
  }

  std::optional<FileId> file_id(const std::string& path) override {
    const auto index = find_piece(path);
    if (!index) return std::nullopt;
    return FileId{piece_device, static_cast<std::uint64_t>(*index)};
  }

  // Every picked file is there at once: a piece that is missing ends the run,
  // and the page runs it again once the user has added the piece.
  DriveClass classify_input(const std::string&) override { return DriveClass::fixed; }

  std::optional<std::uint64_t> free_bytes(const std::string&) override { return std::nullopt; }

  std::unique_ptr<std::byte[]> allocate(std::size_t size) override {
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[size]);
  }
};

}  // namespace

void post_to_page(std::string_view json) {
  web_post_json(json.data(), static_cast<int>(json.size()));
}

std::unique_ptr<Host> make_host() { return std::make_unique<WebHost>(); }

}  // namespace meldry
