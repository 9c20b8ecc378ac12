// Runs the whole program on the in-memory host with everything decided by the
// fuzzed input: the command line, the drive, a failing host call, a piece set
// of up to 257 files described by lengths, seeds and stored fields, the keys
// typed at the prompts and the disks changed while they wait; then checks what
// every run must keep to, and aborts when one does not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_reader.h"
#include "cli/entry.h"
#include "join/pass_observer.h"
#include "pieces/checksum.h"
#include "pieces/layout.h"
#include "platform/conventions.h"
#include "platform/drive_letters.h"
#include "recovery/md5.h"
#include "support/fake_host.h"
#include "support/piece_writer.h"
#include "transcript.h"

namespace meldry::fuzzing {
namespace {

using testing::Bytes;
using testing::FakeHost;
using testing::PieceSpec;

// One file more than a set can hold reaches the refusal of piece number 256.
constexpr std::uint32_t max_files = 257;
// The data of one piece reach into a third copy block; the data of all pieces
// of a run stay within a budget that keeps each run quick.
constexpr std::uint32_t max_piece_data = 2 * 32768 + 1000;
constexpr std::size_t total_data_budget = std::size_t{1} << 18;
constexpr std::uint32_t max_disk_changes = 8;
constexpr std::uint32_t max_arguments = 8;

// Arguments worth trying besides free text: the set's pieces and base, with
// and without a drive, names of nothing, output directories (in/ is the
// pieces' own) and options of both spellings.
constexpr std::string_view words[] = {
    "in/R.0", "in/R.1", "in/R.256", "in/R",     "in/R.", "R.0",   "out",   "out/", "in",    "in/",
    "",       "-t",     "-T",       "-h",       "-H",    "-?",    "-",     "-x",   "-test", "/t",
    "/?",     "/x",     "a:in/R.0", "A:in/R.0", "a:",    "1:R.0", "out\\", "in\\"};
// Names piece 0 may store: a plain one, ones that put the output on a piece
// when the output directory is in/, unsafe ones and device names (LPT\xfd is
// LPT² in code page 437).
constexpr std::string_view stored_names[] = {
    "REPORT.DOC", "R.0", "R.1", "R.2",  "",    ".",       "..",      "a/b",
    "a\\b",       "c:x", "\t",  "\x7f", "CON", "nul.txt", "com1 .x", "LPT\xfd"};

// Where the set lies: a plain path, or one that names a drive.
constexpr std::string_view piece_bases[] = {"in/R.", "a:in/R."};

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "violated: %s\n", what);
  std::abort();
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::uint32_t stored_u32(const Bytes& file, std::size_t at, std::size_t size = 4) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= std::uint32_t(file[at + i]) << (8 * i);
  return v;
}
std::int64_t stored_i32(const Bytes& file, std::size_t at) {
  return static_cast<std::int32_t>(stored_u32(file, at));
}
std::uint16_t stored_u16(const Bytes& file, std::size_t at) {
  return static_cast<std::uint16_t>(stored_u32(file, at, 2));
}

// The data a piece file carries, read from its header independently of the
// program: the stored length from offset 22, starting at the stored start
// (offset 36) plus 39. nullopt when the file cannot hold them.
std::optional<Bytes> carried_data(const Bytes& file) {
  if (file.size() < 40) return std::nullopt;
  const std::int64_t length = stored_i32(file, 22);
  const std::int64_t at = stored_i32(file, 36) + 39;
  if (length < 0 || at < 0 || at + length > static_cast<std::int64_t>(file.size()))
    return std::nullopt;
  return Bytes(file.begin() + at, file.begin() + at + length);
}

// What every piece of one set repeats, read from a piece file's header
// independently of the program: the stored name up to and including its NUL
// (all 13 bytes without one), then the attribute word, time and date.
Bytes original_fields(const Bytes& file) {
  if (file.size() < 22) return {};
  const auto name = file.begin() + 3, name_end = file.begin() + 16;
  const auto nul = std::find(name, name_end, std::byte{0});
  Bytes fields(name, nul == name_end ? nul : nul + 1);
  fields.insert(fields.end(), file.begin() + 16, file.begin() + 22);
  return fields;
}

// Decodes piece files from the input, drawing their data from one budget.
class SetReader {
 public:
  explicit SetReader(ByteReader& in) : in_(in) {
    const auto name = in.below(std::size(stored_names) + 1);
    if (name < std::size(stored_names))
      base_.file_name = testing::name_field(stored_names[name]);
    else
      for (auto& c : base_.file_name) c = static_cast<char>(in.byte());
    // Zero bytes keep the writer's well-formed defaults.
    base_.version ^= in.byte();
    base_.compat_level ^= in.byte();
    base_.attributes ^= static_cast<std::uint16_t>(in.bytes(2));
    base_.file_time ^= static_cast<std::uint16_t>(in.bytes(2));
    base_.file_date ^= static_cast<std::uint16_t>(in.bytes(2));
    base_length_ = data_length();
  }

  // The name piece 0 stores unless it changes it.
  std::string stored_name() const {
    const auto& f = base_.file_name;
    return std::string(f.begin(), std::find(f.begin(), f.end(), '\0'));
  }

  // The file for `slot`, marked last when `last`: the shared fields with the
  // changes this piece's flags choose; nullopt for a file that is missing.
  std::optional<Bytes> piece(std::uint32_t slot, bool last) {
    PieceSpec p = base_;
    p.piece_number = static_cast<std::uint8_t>(slot);
    p.end_record = last ? 1 : 0;
    std::uint32_t length = base_length_;
    std::uint32_t seed = slot + 1;
    const auto flags = in_.byte();
    if (flags & 1) length = data_length();
    if (flags & 2) seed = in_.bytes(4);
    if (flags & 4) p.piece_number = in_.byte();
    if (flags & 8) {
      p.version ^= in_.byte();
      p.compat_level ^= in_.byte();
    }
    const std::uint32_t crc_change = flags & 16 ? in_.bytes(4) : 0;
    if (flags & 32) p.end_record = in_.byte();
    std::int32_t length_change = 0;
    if (flags & 64) {
      p.data_start = static_cast<std::int8_t>(in_.byte());
      length_change = static_cast<std::int16_t>(in_.bytes(2));
      for (auto& m : p.length_mark) m = in_.byte();
      p.gap_fill = std::byte(in_.byte());
    }
    const std::uint8_t extra = flags & 128 ? in_.byte() : 0;
    if (extra & 32) {  // a piece of another cut: one of the fields every piece repeats differs
      const auto change = static_cast<std::uint16_t>(in_.bytes(2) | 1);
      switch (in_.byte() % 4) {
        case 0:
          p.file_name[change % file_name_size] ^= static_cast<char>(change >> 8 | 1);
          break;
        case 1:
          p.attributes ^= change;
          break;
        case 2:
          p.file_time ^= change;
          break;
        default:
          p.file_date ^= change;
      }
    }

    length = static_cast<std::uint32_t>(std::min<std::size_t>(length, data_left_));
    data_left_ -= length;
    p.data = testing::pattern_bytes(length, seed);
    if (length_change) p.data_length = static_cast<std::int32_t>(length) + length_change;
    // The program's own checksum, whose forms its unit tests pin, is far
    // quicker here than the writer's table-driven one.
    p.crc = static_cast<std::uint32_t>(crc_update(0, p.data.data(), p.data.size())) ^ crc_change;
    Bytes file = testing::encode_piece(p);

    const std::size_t trailer = file.size() - trailer_size;
    // Any byte of the header or the trailer, whatever field holds it.
    for (int i = (extra >> 2) & 7; i > 0; --i) {
      const auto at = in_.byte() % (header_size + trailer_size);
      const auto value = std::byte(in_.byte());
      file[at < header_size ? at : trailer + (at - header_size)] = value;
    }
    if (extra & 2) file.resize(in_.below(static_cast<std::uint32_t>(file.size())));
    if (extra & 1) return std::nullopt;
    return file;
  }

 private:
  // Short lengths take one byte, so most runs stay quick; a first byte of 128
  // or more takes a length of up to max_piece_data from the next three.
  std::uint32_t data_length() {
    const auto first = in_.byte();
    return first < 128 ? first : in_.below(max_piece_data + 1);
  }

  ByteReader& in_;
  PieceSpec base_;
  std::uint32_t base_length_ = 0;
  std::size_t data_left_ = total_data_budget;
};

// A disk change the user makes at a prompt: once `after_key` keys have been
// read, the piece file at `slot` is replaced by `file`, or removed.
struct DiskChange {
  std::uint32_t after_key;
  std::uint32_t slot;
  std::optional<Bytes> file;
};

// An open piece that counts itself among the open ones while it lives.
class CountedInput final : public InputFile {
 public:
  CountedInput(std::unique_ptr<InputFile> file, int& open) : file_(std::move(file)), open_(open) {
    ++open_;
  }
  ~CountedInput() override { --open_; }

  std::int64_t read(std::span<std::byte> buffer) override { return file_->read(buffer); }
  bool seek(std::int64_t offset) override { return file_->seek(offset); }
  CopyResult copy(std::int64_t length, OutputFile* output, std::span<std::byte> buffer,
                  const CopySeen& seen) override {
    return file_->copy(length, output, buffer, seen);
  }
  std::optional<FileId> id() const override { return file_->id(); }
  std::optional<FileFacts> facts() const override { return file_->facts(); }

 private:
  std::unique_ptr<InputFile> file_;
  int& open_;
};

// The in-memory host, watched: which files each open reached, what the one
// created output is, and that a prompt is on the screen and no piece is open
// when a key is read; it makes the disk changes as the keys are read.
class WatchedHost final : public FakeHost {
 public:
  std::vector<std::pair<std::string, std::shared_ptr<Bytes>>> opened;  // in order
  std::vector<DiskChange> changes;
  std::string piece_base;  // where the set lies
  // Every piece file placed, with its bytes as placed.
  std::vector<std::pair<std::shared_ptr<Bytes>, Bytes>> placed;

  void place(const std::string& path, Bytes bytes) {
    add(path, std::move(bytes));
    placed.emplace_back(files[path], *files[path]);
  }

  std::unique_ptr<InputFile> open_input(const std::string& path) override {
    auto file = FakeHost::open_input(path);
    if (!file) return nullptr;
    opened.emplace_back(path, files.at(path));
    return std::make_unique<CountedInput>(std::move(file), open_pieces_);
  }
  KeyPress read_key() override {
    require(ends_with(printed, "quit.") || ends_with(printed, "RETURN."),
            "a key is read before its prompt is on the screen");
    require(open_pieces_ == 0, "no piece is open while a key is awaited");
    const KeyPress press = FakeHost::read_key();
    for (auto& change : changes) {
      if (change.after_key != static_cast<std::uint32_t>(keys_read)) continue;
      const std::string path = piece_base + std::to_string(change.slot);
      note(CallKind::dialogue,
           [&] { return (change.file ? "the user puts in " : "the user takes away ") + path; });
      if (change.file)
        place(path, std::move(*change.file));
      else
        files.erase(path);
    }
    return press;
  }

 private:
  int open_pieces_ = 0;
};

// Keeps every piece state the pass tells, and notes it in the host's journal
// (the state by its place in PieceState, which older revisions also have).
class Recorder final : public PassObserver {
 public:
  explicit Recorder(FakeHost& host) : host_(host) {}
  std::vector<PieceEvent> events;
  void piece(const PieceEvent& event) override {
    events.push_back(event);
    host_.note(FakeHost::CallKind::dialogue, [&] {
      return "piece " + std::to_string(event.number) + " state " +
             std::to_string(static_cast<int>(event.state)) + (event.last ? " last" : "");
    });
  }

 private:
  FakeHost& host_;
};

// The piece states of a pass that succeeded: each piece from 0 up checked
// once and in order, only the final one marked last, and that one told last.
bool states_of_a_pass_that_succeeded(const std::vector<PieceEvent>& events) {
  if (events.empty() || events.back().state != PieceState::checked || !events.back().last)
    return false;
  int next = 0;
  for (const auto& event : events) {
    if (event.state == PieceState::checksum_failed) return false;
    if (event.state != PieceState::checked) continue;
    if (event.number != next++ || (event.last && &event != &events.back())) return false;
  }
  return true;
}

// The pieces a run used: each path's file as it was when last opened (a disk
// brought at a prompt replaces the one refused), in the order the paths were
// first opened.
std::vector<const Bytes*> pieces_used(const WatchedHost& host) {
  std::vector<std::string> order;
  for (const auto& [path, file] : host.opened)
    if (std::find(order.begin(), order.end(), path) == order.end()) order.push_back(path);
  std::vector<const Bytes*> used;
  for (const auto& path : order) {
    const auto last = std::find_if(host.opened.rbegin(), host.opened.rend(),
                                   [&](const auto& entry) { return entry.first == path; });
    used.push_back(last->second.get());
  }
  return used;
}

// What a restore that succeeded must have written: the data of the pieces it
// used, in order.
Bytes expected_output(const WatchedHost& host) {
  Bytes out;
  for (const Bytes* piece : pieces_used(host)) {
    const auto data = carried_data(*piece);
    require(data.has_value(), "a restore succeeded with a piece that cannot hold its data");
    out.insert(out.end(), data->begin(), data->end());
  }
  return out;
}

// One run as the input decides it, beside the host it was written into.
struct Case {
  std::vector<std::string> args;
  bool any_option = false;                  // an argument is an option: no output may be made
  bool observed = false;                    // the run's pass tells a Recorder the pieces' states
  std::optional<std::uint16_t> media_word;  // the drive letters' answer, when there are any
  std::string output_path;                  // where piece 0's name puts the output in out/
  std::shared_ptr<Bytes> before;            // the file that held it before the run, if any
  Bytes before_bytes;
};

std::vector<std::string> decode_arguments(ByteReader& in) {
  std::vector<std::string> args(in.below(max_arguments + 1));
  for (auto& arg : args) {
    const auto word = in.below(std::size(words) + 1);
    arg = word < std::size(words) ? std::string(words[word]) : in.text(12);
  }
  return args;
}

// The host: its medium, its spelling, whether it has drive letters, whether a
// watcher is told the pieces' states and where the set lies.
void decode_host(ByteReader& in, WatchedHost& host, Case& run) {
  auto kind = in.byte();
  host.drive = static_cast<DriveClass>(kind % 3);
  kind /= 3;
  if (kind & 1) host.spelling = dos_conventions;
  if (kind & 2) {
    host.drives = FakeHost::Drives();
    host.drives->current = static_cast<int>(in.below(28));
    const auto word = in.byte();
    // 0 removable, 1 fixed, 15 invalid, and any other word.
    run.media_word = word == 2 ? media_invalid_drive : word;
    for (int drive = 1; drive <= 26; ++drive) host.drives->answers[drive] = *run.media_word;
  }
  run.observed = kind & 4;
  host.piece_base = piece_bases[(kind >> 3) & 1];
  const auto switch_chars = host.conventions().switch_chars;
  run.any_option = std::any_of(run.args.begin(), run.args.end(), [&](const std::string& a) {
    return !a.empty() && switch_chars.find(a[0]) != std::string_view::npos;
  });
}

// The failing host calls, and what the output's name holds before the run:
// bits 0-5 of that byte, 0: no file; 1: an unrelated one; more: a link to a
// piece; bits 6 and 7: the name is refused or the rename fails at the end.
struct Faults {
  bool first_missing;
  unsigned existing_output;
};

Faults decode_faults(ByteReader& in, WatchedHost& host) {
  const auto faults = in.byte();
  const auto call_number = [&] { return static_cast<int>(in.below(1 << 12)); };
  if (faults & 1) host.fail_open = call_number();
  if (faults & 2) host.fail_read = call_number();
  if (faults & 4) host.fail_seek = call_number();
  if (faults & 8) host.short_write = call_number();
  host.refuse_create = faults & 16;
  host.refuse_allocate = faults & 32;
  host.fail_finish = faults & 64;
  const auto output_byte = in.byte();
  host.refuse_place = output_byte & 0x40;
  host.fail_place = output_byte & 0x80;
  return {static_cast<bool>(faults & 128), static_cast<unsigned>(output_byte & 0x3f)};
}

// The keys, the piece set, the disk changes and the file at the output's
// name.
void decode_set(ByteReader& in, WatchedHost& host, const Faults& faults, Case& run) {
  for (auto keys = in.byte(); keys > 0; --keys)
    host.keys.push_back(KeyPress{false, static_cast<char>(in.byte())});

  SetReader set(in);
  const std::uint32_t count = 1 + in.below(max_files);
  for (std::uint32_t slot = 0; slot < count; ++slot)
    if (auto file = set.piece(slot, slot + 1 == count);
        file && !(slot == 0 && faults.first_missing))
      host.place(host.piece_base + std::to_string(slot), std::move(*file));

  for (auto changes = in.below(max_disk_changes + 1); changes > 0; --changes) {
    const auto after_key = in.byte();
    const auto slot = in.below(count);
    host.changes.push_back({after_key, slot, set.piece(slot, slot + 1 == count)});
  }

  run.output_path = std::string("out") + host.conventions().separator + set.stored_name();
  if (faults.existing_output == 1) {
    host.add(run.output_path, testing::to_bytes("an older file"));
  } else if (faults.existing_output > 1) {
    const auto piece =
        host.files.find(host.piece_base + std::to_string(faults.existing_output - 2));
    if (piece != host.files.end()) host.files[run.output_path] = piece->second;
  }
  const auto held = host.files.find(run.output_path);
  if (held != host.files.end()) {
    run.before = held->second;
    run.before_bytes = *run.before;
  }
}

Case decode(ByteReader& in, WatchedHost& host) {
  Case run;
  run.args = decode_arguments(in);
  decode_host(in, host, run);
  const Faults faults = decode_faults(in, host);
  decode_set(in, host, faults, run);
  // Read last, so the inputs written before it decode as they did.
  host.fail_flush = in.byte() & 1;
  host.fail_sync = in.flag();
  return run;
}

// What every run keeps to, whatever the input.
void check_invariants(const Case& run, const WatchedHost& host, const Recorder& recorder,
                      int status) {
  require(status == 0 || status == 1, "the status is 0 or 1");
  require(std::all_of(host.placed.begin(), host.placed.end(),
                      [](const auto& p) { return *p.first == p.second; }),
          "no piece is changed");
  require(!run.any_option || host.asides == 0, "a run with an option creates no output");
  const bool removable = run.media_word ? !host.drives->asked.empty() && *run.media_word == 0
                                        : host.drive == DriveClass::removable;
  require(removable || host.keys_read == 0, "keys are read only for removable media");
  if (status == 0 && (!recorder.events.empty() || (run.observed && !run.any_option)))
    require(states_of_a_pass_that_succeeded(recorder.events),
            "a pass that succeeded told each piece checked, in order");
  if (host.outputs_placed == 0 && run.before)
    require(host.files.at(run.output_path) == run.before && *run.before == run.before_bytes,
            "a run that placed no output leaves the file that held its name as it was");
  if (status != 0 && run.before)
    require(host.files.at(run.output_path) == run.before && *run.before == run.before_bytes,
            "a run that failed, a failed checksum included, never replaced the file that held "
            "its name");
  if (host.outputs_placed > 0)
    require(*host.files.at(host.aside_for) == expected_output(host),
            "a placed output holds exactly the data of the pieces");
  if (status == 0) {
    const auto used = pieces_used(host);
    require(std::all_of(used.begin(), used.end(),
                        [&](const Bytes* piece) {
                          return original_fields(*piece) ==
                                 original_fields(*host.opened.front().second);
                        }),
            "a run that succeeded used only pieces that agree with piece 0 as first read");
  }
  if (status == 0 && !run.any_option) {
    require(host.outputs_placed == 1, "a restore that succeeded placed its output");
    require(host.finished.size() == 1, "a restore that succeeded finished its output");
    const Bytes& last = *host.opened.back().second;
    const auto& finished = host.finished.begin()->second;
    require(finished.attributes == stored_u16(last, 16) &&
                finished.file_time == stored_u16(last, 18) &&
                finished.file_date == stored_u16(last, 20),
            "the output gets the last piece's attributes, time and date");
  }
}

// Runs the program on the host `run` was decoded into, checks what every run
// keeps to and returns the exit status.
int run_checked(const Case& run, WatchedHost& host) {
  Recorder recorder(host);
  const int status = meldry::run_program(host, run.args, run.observed ? &recorder : nullptr);
  check_invariants(run, host, recorder, status);
  return status;
}

void add_hex(std::string& out, unsigned byte) {
  constexpr char digits[] = "0123456789abcdef";
  out += {digits[byte >> 4 & 15], digits[byte & 15]};
}

// `text` on one line: printable ASCII but the backslash as it is, every other
// byte escaped.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      add_hex(out, byte);
    }
  }
  return out;
}

// Each file of the host with its size and MD5, or the earlier path it is a
// link to.
std::string listing(const FakeHost& host, std::string_view heading) {
  std::string out;
  std::map<const Bytes*, std::string> first_path;
  for (const auto& [path, file] : host.files) {
    out += std::string(heading) + " " + escaped(path) + ": ";
    const auto [first, is_new] = first_path.emplace(file.get(), path);
    if (!is_new) {
      out += "the file of " + escaped(first->second) + "\n";
      continue;
    }
    out += std::to_string(file->size()) + " bytes, md5 ";
    for (const auto byte : md5_of(*file)) add_hex(out, byte);
    out += "\n";
  }
  return out;
}

// The journal's lines that `calls` keeps. Below Calls::all, text printed by
// calls one after another is one line, as it is on the screen.
std::string journal_lines(const FakeHost& host, Calls calls) {
  using Kind = FakeHost::CallKind;
  std::string out;
  std::string printing;
  const auto end_printing = [&] {
    if (!printing.empty()) out += "print \"" + escaped(printing) + "\"\n";
    printing.clear();
  };
  for (const auto& call : *host.journal) {
    if ((call.kind == Kind::detail && calls != Calls::all) ||
        (call.kind == Kind::change && calls == Calls::none))
      continue;
    if (call.kind == Kind::print) {
      printing += call.line;
      if (calls == Calls::all) end_printing();
      continue;
    }
    end_printing();
    out += escaped(call.line) + "\n";
  }
  end_printing();
  return out;
}

std::string transcribe(std::span<const std::uint8_t> input, Calls calls) {
  ByteReader in(input);
  WatchedHost host;
  const Case run = decode(in, host);
  std::string out = "arguments:";
  for (const auto& arg : run.args) out += " \"" + escaped(arg) + "\"";
  out += "\n" + listing(host, "before");
  host.journal.emplace();
  const int status = run_checked(run, host);
  out += journal_lines(host, calls);
  out += "status " + std::to_string(status) + "\n" + listing(host, "after");
  for (const auto& [path, finished] : host.finished)
    out += "finished " + escaped(path) + ": attributes " + std::to_string(finished.attributes) +
           " date " + std::to_string(finished.file_date) + " time " +
           std::to_string(finished.file_time) + "\n";
  if (calls == Calls::all && host.drives) {
    out += "drives asked:";
    for (const int drive : host.drives->asked) out += " " + std::to_string(drive);
    out += "\n";
  }
  return out;
}

}  // namespace

Transcribe transcriber() { return &transcribe; }

}  // namespace meldry::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace meldry::fuzzing;
  ByteReader in({data, size});
  WatchedHost host;
  run_checked(decode(in, host), host);
  return 0;
}
