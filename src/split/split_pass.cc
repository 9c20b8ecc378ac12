// The split pass: plan the set, then write, check and place one piece after
// another, and take the set back when it cannot be finished.
#include "split/split_pass.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "output/output.h"
#include "pieces/checksum.h"
#include "pieces/layout.h"
#include "pieces/naming.h"
#include "platform/ascii.h"
#include "platform/conventions.h"
#include "recovery/par2_writer.h"
#include "split/stored_name.h"
#include "text/disk_prompt.h"
#include "text/messages.h"
#include "text/split_messages.h"

namespace meldry {
namespace {

namespace say = text::split;
using text::format;

inline constexpr std::uint8_t split_version = 10;
// The data is copied in stretches that end at multiples of this in the
// piece: between them a stop is heard and the figure moves on.
inline constexpr std::size_t stretch_size = std::size_t{1} << 19;
// The most data one piece may carry for meldry to join it.
inline constexpr std::uint64_t largest_data = data_length_limit - 1;
// Piece files are plain new files, as DOS makes them.
inline constexpr std::uint16_t piece_attributes = 0x20;
// A recovery slice is at most this, so a rebuild holds a few of them; a
// piece larger than it is cut into several slices.
inline constexpr std::uint64_t largest_slice = std::uint64_t{16} << 20;
// The recovery slices computed in one pass over the input are at most this.
inline constexpr std::uint64_t recovery_run_bytes = std::uint64_t{40} << 20;
inline constexpr std::string_view creator = "quarn 1.0, the splitter of meldry 1.0";

std::string number(std::uint64_t n) { return std::to_string(n); }
std::string bytes(std::uint64_t n) { return say::counted(n, say::byte_unit, say::bytes_unit); }
std::string volumes_counted(std::uint64_t n) {
  return say::counted(n, say::volume_unit, say::volumes_unit);
}

// The width of `n` in decimal digits.
std::size_t digits(std::uint64_t n) { return std::to_string(n).size(); }
std::string zero_padded(std::uint64_t n, std::size_t width) {
  std::string text = std::to_string(n);
  return std::string(width - std::min(width, text.size()), '0') + text;
}

std::uint64_t data_per_piece(std::uint64_t piece_size) {
  return std::min(piece_size - piece_overhead, largest_data);
}

// Why `given` cannot be stored as `name`, for the refusal.
std::string reason(const StoredName& name, const std::string& given) {
  switch (name.fault) {
    case NameFault::empty:
      return std::string(given.empty() || given == "." ? say::name_empty : say::name_no_base);
    case NameFault::too_long:
      return std::string(say::name_too_long);
    case NameFault::two_dots:
      return std::string(say::name_two_dots);
    case NameFault::space:
      return std::string(say::name_space);
    case NameFault::refused_character:
      return format(say::name_refused_character, {name.culprit});
    case NameFault::missing_character:
      return format(say::name_missing_character, {name.culprit});
    case NameFault::device:
      return std::string(say::name_device);
    case NameFault::not_utf8:
    case NameFault::none:
      break;
  }
  return std::string(say::name_not_utf8);
}

// Why the input cannot be opened, from the host's error.
std::string_view open_reason(OpenFault fault) {
  switch (fault) {
    case OpenFault::missing:
      return say::input_missing;
    case OpenFault::not_a_directory:
      return say::input_not_a_directory;
    case OpenFault::no_permission:
      return say::input_no_permission;
    case OpenFault::directory:
      return say::input_directory;
    case OpenFault::not_regular:
      return say::input_not_regular;
    case OpenFault::none:
    case OpenFault::other:
      break;
  }
  return say::input_other;
}

// On a terminal, the share of a piece written so far, rewritten in place
// after "Writing NAME ..." and wiped before "Done"; elsewhere nothing, so a
// pipe or a file gets the same lines whether a piece is large or small.
class Progress {
 public:
  Progress(Host& host, std::uint64_t total)
      : host_(host), total_(host.prints_to_terminal() ? total : 0) {}
  void show(std::uint64_t done) {
    if (total_ == 0) return;
    const auto percent = static_cast<int>(done * 100 / total_);
    if (percent == shown_) return;
    std::string figure = number(static_cast<std::uint64_t>(percent)) + '%';
    figure.insert(0, 4 - figure.size(), ' ');
    if (shown_ >= 0) host_.print(say::progress_back);
    host_.print(figure);
    shown_ = percent;
  }
  void wipe() {
    if (shown_ >= 0) host_.print(say::progress_wipe);
    shown_ = -1;
  }

 private:
  Host& host_;
  std::uint64_t total_;  // 0: nothing is shown
  int shown_ = -1;       // the share on the screen; -1 for none
};

// The last part of `path`: what follows its last directory ending.
std::string leaf_of(const std::string& path, const HostConventions& conventions) {
  return path.substr(directory_part(path, conventions));
}

// A piece as it lies on the disk, read back from the input it was cut from:
// its header, its stretch of the input and its trailer.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::unique_ptr<InputFile> input, std::uint64_t data_at,
              std::array<std::byte, header_size> head, std::uint64_t length,
              std::array<std::byte, trailer_size> tail)
      : input_(std::move(input)), data_at_(data_at), head_(head), length_(length), tail_(tail) {}
  std::uint64_t size() const override { return header_size + length_ + trailer_size; }
  std::int64_t read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size() && offset < size()) {
      const std::span<std::byte> rest = buffer.subspan(done);
      std::size_t got = 0;
      if (offset < header_size) {
        got = std::min<std::size_t>(rest.size(), header_size - offset);
        std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), got, rest.begin());
      } else if (offset < header_size + length_) {
        const std::uint64_t at = offset - header_size;
        got = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), length_ - at));
        if (!input_->seek(static_cast<std::int64_t>(data_at_ + at)) ||
            input_->read(rest.first(got)) != static_cast<std::int64_t>(got))
          return -1;
      } else {
        const std::uint64_t at = offset - header_size - length_;
        got = std::min<std::size_t>(rest.size(), trailer_size - at);
        std::copy_n(tail_.begin() + static_cast<std::ptrdiff_t>(at), got, rest.begin());
      }
      done += got;
      offset += got;
    }
    return static_cast<std::int64_t>(done);
  }

 private:
  std::unique_ptr<InputFile> input_;
  std::uint64_t data_at_;
  std::array<std::byte, header_size> head_;
  std::uint64_t length_;
  std::array<std::byte, trailer_size> tail_;
};

// One run of the pass: what is planned, and the pieces placed so far.
class Splitter {
 public:
  Splitter(Host& host, const SplitRequest& request)
      : host_(host), request_(request), conventions_(host.conventions()) {}

  int run() {
    if (!plan()) return 1;
    if (!removable_) {
      // Fixed media take the whole set aside first; a stop asked meanwhile
      // gives it up, and the pieces there before stay as they were.
      set_ = OutputSet::open(host_, held_directory_);
      if (!set_) {
        host_.print(format(say::create_failed, {piece_path(0)}));
        return 1;
      }
    }
    if (!removable_) stop_watch_ = host_.watch_for_stop();
    for (std::size_t n = 0; n < count_; ++n)
      if (!write_piece(n)) return give_up();
    if (!input_ended()) {
      host_.print(format(say::input_changed, {request_.input}));
      return give_up();
    }
    if (request_.volumes > 0) {
      if (!write_volumes()) return give_up();
      // The volumes read the input again: it must still be what was cut.
      if (!input_ended()) {
        host_.print(format(say::input_changed, {request_.input}));
        return give_up();
      }
    }
    if (set_ && !place_set()) return 1;
    if (count_ == 1)
      host_.print(format(say::finished_one, {stored_.shown}));
    else
      host_.print(format(say::finished, {number(count_), stored_.shown}));
    if (request_.volumes > 0 && removable_) {
      // A repair on disks begins only from a disk with recovery files.
      host_.print(format(say::finished_volumes_on_disks, {volumes_counted(request_.volumes)}));
      host_.print(format(say::volumes_disk_first, {directory_ + volume_name(0)}));
    } else if (request_.volumes > 0)
      host_.print(format(say::finished_volumes, {index_name(), volumes_counted(request_.volumes)}));
    return 0;
  }

 private:
  bool plan() {
    input_ = host_.open_input(request_.input);
    if (!input_) {
      const std::string_view why = open_reason(host_.open_fault(request_.input));
      host_.print(format(say::input_failed, {request_.input, std::string(why)}));
      return false;
    }
    const auto facts = input_->facts();
    if (!facts) {
      host_.print(format(say::input_facts_failed, {request_.input}));
      return false;
    }
    facts_ = *facts;
    const std::string given =
        request_.name.empty() ? leaf_of(request_.input, conventions_) : request_.name;
    stored_ = dos_stored_name(given, conventions_.code_page);
    if (stored_.fault != NameFault::none) {
      host_.print(format(say::name_refused, {given, reason(stored_, given),
                                             suggested_dos_name(given, conventions_.code_page)}));
      return false;
    }
    if (facts_.size > max_pieces * largest_data) {
      host_.print(format(say::file_too_large, {request_.input, bytes(max_pieces * largest_data)}));
      return false;
    }
    const std::uint64_t needed = pieces_needed(facts_.size, request_.piece_size);
    if (needed > max_pieces) {
      const std::string smallest = number(smallest_piece_size(facts_.size));
      host_.print(format(say::too_many_pieces, {request_.input, number(needed),
                                                bytes(request_.piece_size), smallest, smallest}));
      return false;
    }
    count_ = needed;
    each_ = data_per_piece(request_.piece_size);
    return plan_output();
  }

  // The recovery set over pieces of `each` bytes of data.
  Par2Inputs recovery_inputs(std::uint64_t each, std::size_t count) {
    Par2Inputs inputs;
    for (std::size_t n = 0; n < count; ++n) {
      inputs.names.push_back(base_ + number(n));
      inputs.lengths.push_back(data_length(n, each) + piece_overhead);
    }
    // Pieces in slices of at most largest_slice, each a multiple of 4 bytes.
    const std::uint64_t largest = inputs.lengths[0];
    slices_per_piece_ = static_cast<std::uint32_t>((largest + largest_slice - 1) / largest_slice);
    inputs.slice_size = ((largest + slices_per_piece_ - 1) / slices_per_piece_ + 3) / 4 * 4;
    return inputs;
  }

  // Cuts the pieces smaller until a volume, which carries as many recovery
  // slices as the largest piece has slices, fits where a piece does. False,
  // after a message, when no piece size leaves room for one.
  bool plan_volumes() {
    std::uint64_t each = each_;
    for (;;) {
      const auto count =
          static_cast<std::size_t>(pieces_needed(facts_.size, each + piece_overhead));
      if (count > max_pieces) break;
      inputs_ = recovery_inputs(each, count);
      const std::uint64_t size = par2_file_size(inputs_, slices_per_piece_, creator);
      if (size <= request_.piece_size) {
        made_smaller_ = each < each_ && count > 1;
        each_ = each;
        count_ = count;
        return true;
      }
      const std::uint64_t excess = size - request_.piece_size;
      if (excess >= each) break;
      each -= excess;
    }
    host_.print(format(say::no_room_for_volume, {bytes(request_.piece_size)}));
    return false;
  }

  std::string index_name() const { return base_ + "par2"; }
  // Volume v's name: its first exponent and its count of slices, padded so
  // every volume's name has the same length.
  std::string volume_name(std::uint32_t v) const {
    const std::uint32_t k = slices_per_piece_;
    return base_ + "vol" + zero_padded(v * k, digits((request_.volumes - 1) * k)) + '+' +
           zero_padded(k, digits(k)) + ".par2";
  }

  bool plan_output() {
    directory_ = as_directory(request_.output_directory, conventions_);
    held_directory_ = directory_.empty() ? std::string(".") + conventions_.separator : directory_;
    base_ = stored_.shown.substr(0, stored_.shown.find('.')) + '.';
    switch (host_.classify_medium(piece_path(0))) {
      case DriveClass::removable:
        removable_ = true;
        break;
      case DriveClass::fixed:
        break;
      case DriveClass::no_such_drive:
        host_.print(format(say::invalid_output, {held_directory_}));
        return false;
    }
    // A host with drive letters classifies by the drive alone: a directory
    // that is not there would be found only at the first piece.
    if (!removable_) {
      const OpenFault fault = host_.open_fault(held_directory_);
      if (fault == OpenFault::missing || fault == OpenFault::not_a_directory) {
        host_.print(format(say::invalid_output, {held_directory_}));
        return false;
      }
    }
    if (request_.volumes > 0 && !plan_volumes()) return false;
    const auto input_id = input_->id();
    input_guard_.add(input_id, request_.input);
    std::vector<std::string> names;
    for (std::size_t n = 0; n < count_; ++n) names.push_back(piece_path(n));
    if (request_.volumes > 0) names.push_back(directory_ + index_name());
    for (std::uint32_t v = 0; v < request_.volumes; ++v)
      names.push_back(directory_ + volume_name(v));
    for (const std::string& name : names) {
      const auto there = host_.file_id(name);
      older_ = older_ || there;
      if (same_file(there, input_id)) {
        host_.print(format(say::output_is_input, {name}));
        return false;
      }
    }
    if (!removable_) {
      std::uint64_t total = facts_.size + count_ * piece_overhead;
      if (request_.volumes > 0)
        total += par2_file_size(inputs_, 0, creator) +
                 request_.volumes * par2_file_size(inputs_, slices_per_piece_, creator);
      const auto free = host_.free_bytes(held_directory_);
      if (free && *free < total) {
        host_.print(format(say::not_enough_room, {bytes(*free), bytes(total)}));
        return false;
      }
    }
    const DosStamp stamp = encode_dos_date_time(facts_.modified);
    if (stamp.clamp == DosStamp::Clamp::to_earliest)
      host_.print(format(say::date_before_1980, {request_.input}));
    if (stamp.clamp == DosStamp::Clamp::to_latest)
      host_.print(format(say::date_after_2107, {request_.input}));
    stamp_ = stamp;
    if (request_.piece_size - piece_overhead > largest_data)
      host_.print(
          format(say::size_capped, {bytes(largest_data), bytes(largest_data + piece_overhead)}));
    const std::string pieces = say::counted(count_, say::piece_unit, say::pieces_unit);
    host_.print(
        format(say::splitting, {request_.input, bytes(facts_.size), pieces, stored_.shown}));
    if (request_.volumes == 1)
      host_.print(format(say::volume_plan_one, {pieces, volumes_counted(1)}));
    else if (request_.volumes > 1)
      host_.print(format(say::volume_plan,
                         {pieces, volumes_counted(request_.volumes), number(request_.volumes)}));
    if (made_smaller_) host_.print(format(say::pieces_made_smaller, {bytes(each_)}));
    return true;
  }

  std::string piece_path(std::size_t n) const { return directory_ + base_ + number(n); }

  // The data of piece n when every piece but the last carries `each`.
  std::uint64_t data_length(std::size_t n, std::uint64_t each) const {
    return std::min(each, facts_.size - std::min(facts_.size, n * each));
  }
  std::uint64_t data_length(std::size_t n) const { return data_length(n, each_); }

  // Asks for a disk (first when `ask`) until one with room for `size` bytes
  // of `path` is in the drive. False when the user quits or no key can be
  // read.
  bool disk_ready(const std::string& path, std::uint64_t size, bool ask) {
    std::string question = format(say::prompt_blank_disk, {path});
    for (;;) {
      if (ask) {
        switch (ask_for_disk(host_, question)) {
          case DiskAnswer::go_on:
            break;
          case DiskAnswer::quit:
            host_.print(say::quit);
            return false;
          case DiskAnswer::no_key:
            host_.print(say::no_key);
            return false;
        }
        ++disk_;
      }
      const auto free = host_.free_bytes(held_directory_);
      if (!free || *free >= size) return true;
      question = format(say::prompt_disk_full, {bytes(*free), path, bytes(size)});
      ask = true;
    }
  }

  bool write_piece(std::size_t n) {
    const std::string path = piece_path(n);
    std::unique_ptr<Output> own;
    Output* output = start_file(base_ + number(n), data_length(n) + piece_overhead, n > 0, own);
    if (!output) return false;
    Progress progress(host_, data_length(n));
    const bool filled = fill(output->file(), n, path, progress);
    progress.wipe();
    if (!filled) {
      output->withdraw();
      return false;
    }
    return end_file(*output, own.get(), path);
  }

  // Starts the file `leaf` of `size` bytes: into the set on fixed media; on
  // removable media on a disk of its own (asked for first when `ask`), kept
  // in `own`. nullptr, after a message, when it cannot be started.
  Output* start_file(const std::string& leaf, std::uint64_t size, bool ask,
                     std::unique_ptr<Output>& own) {
    const std::string path = directory_ + leaf;
    if (removable_) {
      // Removable media are watched while a file is written only, so a stop
      // withdraws it; at the prompt nothing is being written, and a stop ends
      // the run at once. One asked while the last file was placed ends it here.
      if (stopped()) return nullptr;
      stop_watch_.reset();
      if (!disk_ready(path, size, ask)) return nullptr;
      stop_watch_ = host_.watch_for_stop();
    }
    if (stopped()) return nullptr;
    host_.print(format(say::writing, {path}));
    Output* output = nullptr;
    if (set_) {
      output = set_->add(leaf);
    } else {
      own = Output::start(host_, held_directory_, leaf);
      output = own.get();
    }
    if (!output) host_.print(format(say::create_failed, {path}));
    return output;
  }

  // Ends a file started by start_file and written: sealed, and on removable
  // media (`own`) placed on its disk.
  bool end_file(Output& output, Output* own, const std::string& path) {
    if (!seal(output, path)) return false;
    if (own && !place_on_disk(*own, path)) return false;
    host_.print(say::written);
    if (own) placed_.push_back({path, disk_});
    return true;
  }

  // Finishes a file written whole: its data on the disk, its date and
  // attributes set, and its name not the input's. False, after a message
  // and with the file withdrawn, when any of that fails.
  bool seal(Output& output, const std::string& path) {
    if (!output.finish(piece_attributes, stamp_.file_date, stamp_.file_time)) {
      host_.print(format(say::write_failed, {path}));
      output.withdraw();
      return false;
    }
    if (output.names_one_of(input_guard_)) {
      host_.print(format(say::output_is_input, {path}));
      output.withdraw();
      return false;
    }
    return true;
  }

  // Removable media: the piece takes its name on this disk, and everything
  // of it is on the disk before the next one is asked for; the caller then
  // lets go of every handle on it.
  bool place_on_disk(Output& output, const std::string& path) {
    switch (output.place(Placing::replace)) {
      case Ending::placed:
        if (output.sync_file_system()) return true;
        host_.print(format(say::write_failed, {path}));
        return false;
      case Ending::refused:
      case Ending::kept_old:
        host_.print(format(say::place_refused, {path}));
        output.withdraw();
        return false;
      case Ending::failed:
        host_.print(format(say::write_failed, {path}));
        output.withdraw();
        return false;
    }
    return false;
  }

  // Fixed media: every piece is written; they take their names together,
  // and the pieces of an older set beyond this one go.
  bool place_set() {
    std::vector<std::string> stale;
    for (std::size_t n = count_; n < max_pieces; ++n) stale.push_back(base_ + number(n));
    // An older set's recovery files describe other pieces: they go too,
    // but for the names the new set takes. Those are found as the host
    // compares names, lest a host blind to case lose a new volume.
    std::vector<std::string> ours;
    if (request_.volumes > 0) ours.push_back(index_name());
    for (std::uint32_t v = 0; v < request_.volumes; ++v) ours.push_back(volume_name(v));
    const auto taken = [this, &ours](const std::string& name) {
      return std::any_of(ours.begin(), ours.end(), [&](const std::string& our) {
        return conventions_.case_blind_names ? same_ascii_letters(name, our) : name == our;
      });
    };
    for (const std::string& name :
         host_.list_directory(held_directory_).value_or(std::vector<std::string>{}))
      if (is_recovery_file(name, base_) && !taken(name)) stale.push_back(name);
    const OutputSet::Placed placed = set_->place_all(stale);
    if (placed.ending == Ending::placed) return true;
    if (placed.whole) {
      // The new set is whole and stays; what went wrong after is said.
      for (const auto& name : placed.not_removed)
        host_.print(format(say::left_behind, {directory_ + name}));
      if (placed.not_removed.empty()) {
        host_.print(format(say::write_failed, {piece_path(count_ - 1)}));
        host_.print(say::names_not_on_disk);
      }
      return false;
    }
    host_.print(format(placed.ending == Ending::failed ? say::write_failed : say::place_refused,
                       {directory_ + placed.stopped_at}));
    for (const auto& name : placed.left) host_.print(format(say::left_behind, {directory_ + name}));
    if (!placed.not_put_back.empty()) {
      host_.print(say::older_set_lost);
    } else if (placed.left.empty()) {
      host_.print(say::nothing_left);
      if (older_) host_.print(say::older_set_kept);
    }
    return false;
  }

  // True, said once, when a stop was asked.
  bool stopped() {
    if (!stop_watch_ || !stop_watch_->stop_asked()) return false;
    host_.print(say::stopped);
    return true;
  }

  // Writes piece n's header, data and trailer. The data goes through the
  // host's copy, which reads and writes it in the blocks both programs use
  // and in the transfers that suit the host, a stretch at a time.
  bool fill(OutputFile& output, std::size_t n, const std::string& path, Progress& progress) {
    const std::uint64_t length = data_length(n);
    if (!put(output, piece_header(n), path)) return false;

    std::int32_t crc = 0;
    const auto seen = [&crc](std::span<const std::byte> data) {
      crc = crc_update(crc, data.data(), data.size());
    };
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t stretch = std::min<std::uint64_t>(
          stretch_size - (header_size + done) % stretch_size, length - done);
      if (stopped()) return false;
      switch (input_->copy(static_cast<std::int64_t>(stretch), &output, buffer_, seen)) {
        case CopyResult::copied:
          break;
        case CopyResult::read_failed:
          host_.print(format(say::read_failed, {request_.input}));
          return false;
        case CopyResult::ended_early:
          host_.print(format(say::input_changed, {request_.input}));
          return false;
        case CopyResult::write_failed:
          host_.print(format(say::write_failed, {path}));
          return false;
      }
      done += stretch;
      progress.show(done);
    }

    crcs_.push_back(static_cast<std::uint32_t>(crc));
    return put(output, piece_trailer(n), path);
  }

  std::array<std::byte, header_size> piece_header(std::size_t n) const {
    PieceHeader header;
    header.version = split_version;
    header.compat_level = readable_compat_level;
    header.piece_number = static_cast<std::uint8_t>(n);
    std::copy(stored_.bytes.begin(), stored_.bytes.end(), header.file_name.begin());
    header.attributes = facts_.attributes;
    header.file_time = stamp_.file_time;
    header.file_date = stamp_.file_date;
    header.data_length = static_cast<std::int32_t>(data_length(n));
    header.data_start = header_size - data_offset_bias;
    return encode_header(header);
  }

  // After piece n's data was read: its trailer.
  std::array<std::byte, trailer_size> piece_trailer(std::size_t n) const {
    PieceTrailer trailer;  // a zero length mark passes the joiner's length check
    trailer.crc = crcs_[n];
    trailer.end_record[0] = n + 1 == count_ ? 1 : 0;
    return encode_trailer(trailer);
  }

  // After every piece: the index file and the volumes, each written like a
  // piece (aside into the set, or on a blank disk of its own). The recovery
  // slices are computed a run at a time as the volumes are written, each
  // run one more pass over the input, so the memory they take stays
  // bounded.
  bool write_volumes() {
    const unsigned threads = host_.worker_threads();
    Par2Writer writer(inputs_, std::string(creator));
    const OpenInput open = [this](std::size_t n) -> std::unique_ptr<ByteSource> {
      auto input = host_.open_input(request_.input);
      if (!input) return nullptr;
      return std::make_unique<PieceSource>(std::move(input), n * each_, piece_header(n),
                                           data_length(n), piece_trailer(n));
    };
    const RecoveryRuns runs{writer, open, threads, request_.volumes * slices_per_piece_,
                            static_cast<std::uint32_t>(std::max<std::uint64_t>(
                                1, recovery_run_bytes / inputs_.slice_size))};
    if (stopped()) return false;
    // The first run comes from the reads that hash the pieces.
    if (!writer.hash_inputs(open, threads, std::min(runs.each, runs.total))) {
      host_.print(format(say::read_failed, {request_.input}));
      return false;
    }
    // On removable media every volume has a disk of its own and describes
    // the set, so the index file would only need one more.
    if (!removable_ && !write_recovery_file(runs, index_name(), 0, 0)) return false;
    const std::uint32_t k = slices_per_piece_;
    for (std::uint32_t v = 0; v < request_.volumes; ++v)
      if (!write_recovery_file(runs, volume_name(v), v * k, k)) return false;
    return !stopped();
  }

  struct RecoveryRuns {
    Par2Writer& writer;
    const OpenInput& open;
    unsigned threads;
    std::uint32_t total;  // recovery slices in all the volumes
    std::uint32_t each;   // slices computed in one run
  };

  // Writes the recovery file `name` with the slices [first, first + count),
  // computing each run of them when it is first needed.
  bool write_recovery_file(const RecoveryRuns& runs, const std::string& name, std::uint32_t first,
                           std::uint32_t count) {
    const std::string path = directory_ + name;
    std::unique_ptr<Output> own;
    Output* output = start_file(name, par2_file_size(inputs_, count, creator), true, own);
    if (!output) return false;
    Par2Writer& writer = runs.writer;
    const Par2Sink sink = [&](std::span<const std::byte> part) {
      return put(output->file(), part, path);
    };
    bool written = writer.write_head(sink);
    for (std::uint32_t e = first; written && e < first + count;) {
      if (e < writer.computed_first() || e >= writer.computed_first() + writer.computed_count()) {
        if (stopped()) {
          output->withdraw();
          return false;
        }
        if (!writer.compute(e, std::min(runs.each, runs.total - e), runs.open, runs.threads)) {
          host_.print(format(say::read_failed, {request_.input}));
          output->withdraw();
          return false;
        }
      }
      const std::uint32_t n =
          std::min(first + count, writer.computed_first() + writer.computed_count()) - e;
      written = writer.write_slices(e, n, sink);
      e += n;
    }
    if (!written || !writer.write_tail(sink)) {
      output->withdraw();
      return false;
    }
    return end_file(*output, own.get(), path);
  }

  bool put(OutputFile& output, std::span<const std::byte> bytes, const std::string& path) {
    if (output.write(bytes) == bytes.size()) return true;
    host_.print(format(say::write_failed, {path}));
    return false;
  }

  // True when the input holds no more than was cut and did not change in
  // place meanwhile.
  bool input_ended() {
    std::byte probe[1];
    if (input_->read(probe) != 0) return false;
    const auto now = input_->facts();
    return now && now->size == facts_.size && now->stamp == facts_.stamp;
  }

  // Fixed media: nothing has taken a name yet, so dropping the set leaves
  // every name as it was. Removable media: the disks are gone, so says
  // which ones hold pieces.
  int give_up() {
    if (removable_) {
      for (const Placed& piece : placed_)
        host_.print(format(say::disk_holds, {number(piece.disk), piece.path}));
      if (!placed_.empty()) host_.print(say::set_incomplete);
      return 1;
    }
    set_.reset();
    host_.print(say::nothing_left);
    if (older_) host_.print(say::older_set_kept);
    return 1;
  }

  struct Placed {
    std::string path;
    int disk;
  };

  Host& host_;
  const SplitRequest& request_;
  const HostConventions conventions_;
  std::unique_ptr<InputFile> input_;
  Guarded input_guard_;  // no piece may take the input's place
  FileFacts facts_;
  StoredName stored_;
  DosStamp stamp_;
  std::size_t count_ = 0;
  std::uint64_t each_ = 0;              // the data of every piece but the last
  std::vector<std::uint32_t> crcs_;     // of each piece written
  Par2Inputs inputs_;                   // with volumes: the recovery set of the pieces
  bool made_smaller_ = false;           // the pieces carry less so a volume fits
  std::uint32_t slices_per_piece_ = 1;  // with volumes: slices in a piece and in a volume
  std::string directory_;               // as pieces are named in messages
  std::string held_directory_;          // as the host is given it
  std::string base_;
  bool removable_ = false;
  int disk_ = 1;
  // Declared before the set, so it ends after it: a console close waits
  // for the watch, and so for the set dropped with every name as it was.
  std::unique_ptr<StopWatch> stop_watch_;
  std::vector<Placed> placed_;      // removable media: the pieces on earlier disks
  std::unique_ptr<OutputSet> set_;  // fixed media: the set written aside
  bool older_ = false;              // a piece of the new set's names was there before
  std::vector<std::byte> buffer_ = std::vector<std::byte>(copy_buffer_size);
};

}  // namespace

std::uint64_t pieces_needed(std::uint64_t length, std::uint64_t piece_size) {
  const std::uint64_t each = data_per_piece(piece_size);
  return std::max<std::uint64_t>(1, length / each + (length % each != 0));
}

std::uint64_t smallest_piece_size(std::uint64_t length) {
  return std::max<std::uint64_t>(1, length / max_pieces + (length % max_pieces != 0)) +
         piece_overhead;
}

int split_file(Host& host, const SplitRequest& request) { return Splitter(host, request).run(); }

}  // namespace meldry
