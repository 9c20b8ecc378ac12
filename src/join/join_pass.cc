// The join and test pass.
#include "join/join_pass.h"

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "join/fatal.h"
#include "join/original_name.h"
#include "join/prompts.h"
#include "join/repair.h"
#include "output/output.h"
#include "pieces/checksum.h"
#include "pieces/layout.h"
#include "pieces/naming.h"
#include "recovery/rebuilt_host.h"
#include "text/help.h"
#include "text/messages.h"

namespace meldry {
namespace {

// Reads exactly `buffer.size()` bytes. Fails when the read fails or the piece
// ends first, so stale bytes never count.
std::optional<FatalError> read_exactly(InputFile& file, std::span<std::byte> buffer) {
  const auto got = file.read(buffer);
  if (got < 0) return FatalError::read_failed;
  if (static_cast<std::size_t>(got) < buffer.size()) return FatalError::incorrect_length;
  return std::nullopt;
}

std::optional<FatalError> read_header(InputFile& file, PieceHeader& header) {
  std::array<std::byte, header_size> bytes;
  if (auto error = read_exactly(file, bytes)) return error;
  header = parse_header(bytes);
  return std::nullopt;
}

void tell(const RunState& state, int number, PieceState piece_state,
          const PieceHeader* header = nullptr, bool last = false) {
  if (state.observer) state.observer->piece({number, piece_state, header, last});
}

// Reports a fatal transfer error met on piece `number`, telling the observer
// when the piece itself is at fault.
PassStatus fail_on_piece(const RunState& state, Host& host, int number, FatalError error) {
  if (error == FatalError::read_failed) tell(state, number, PieceState::read_failed);
  if (error == FatalError::incorrect_length) tell(state, number, PieceState::incorrect_length);
  return fatal_transfer_error(host, error);
}

// The pieces of the set that exist now, from piece 0 up to the first that is
// missing: found once, so the output's name is checked against them with a
// handful of calls. Pieces read later join them as they are opened.
Guarded pieces_found(Host& host, const RunState& state) {
  Guarded pieces;
  for (int n = 0; n < max_pieces; ++n) {
    std::string path = piece_path(state.piece_base, n);
    const auto id = host.file_id(path);
    if (!id) break;
    pieces.add(id, std::move(path));
  }
  return pieces;
}

PassStatus refuse(Host& host, std::string_view message) {
  host.print(message);
  return PassStatus::failure;
}

PassStatus refuse_with_usage(Host& host, std::string_view message) {
  host.print(message);
  print_short_usage(host);
  return PassStatus::failure;
}

// Copies one piece's data from the current position through `buffer` to
// `output` (none in a test), carrying `crc_register` over it. Fails when a
// read or write fails or the piece ends first.
std::optional<FatalError> copy_data(InputFile& piece, OutputFile* output,
                                    std::span<std::byte> buffer, std::int32_t length,
                                    std::int32_t& crc_register) {
  const auto seen = [&crc_register](std::span<const std::byte> data) {
    crc_register = crc_update(crc_register, data.data(), data.size());
  };
  switch (piece.copy(length, output, buffer, seen)) {
    case CopyResult::copied:
      return std::nullopt;
    case CopyResult::read_failed:
      return FatalError::read_failed;
    case CopyResult::ended_early:
      return FatalError::incorrect_length;
    case CopyResult::write_failed:
      return FatalError::write_failed;
  }
  return FatalError::read_failed;
}

// How one piece ended: the pass goes on to the next piece, ends after this
// last one, asks for the same piece again, or stops with `status`.
struct PieceEnd {
  enum Kind { next, last, retry, stop } kind;
  PassStatus status = PassStatus::failure;
};

PieceEnd stop(PassStatus status) { return {PieceEnd::stop, status}; }

PieceEnd after_prompt(PromptAnswer answer) {
  return answer == PromptAnswer::retry ? PieceEnd{PieceEnd::retry} : stop(PassStatus::failure);
}

// One pass over the set, in the order the steps run: piece 0's header, the
// output, each piece in turn, and the output's end.
class JoinPass {
 public:
  // `without_disk`: the paths of pieces read from a rebuild, whose disks
  // are not asked for. `repair`, when given, judges each piece opened
  // (Repair::matches_recovery); it must outlive the pass.
  JoinPass(RunState& state, Host& host, PassMode mode, const Repair* repair = nullptr,
           std::set<std::string> without_disk = {})
      : state_(state),
        host_(host),
        mode_(mode),
        buffer_(state.copy_buffer.get(), copy_buffer_size),
        repair_(repair),
        without_disk_(std::move(without_disk)) {}

  PassStatus run() {
    if (auto stopped = read_first_piece()) return *stopped;
    if (auto stopped = open_output()) return *stopped;
    for (int n = 0;;) {
      const PieceEnd end = join_piece(n);
      if (end.kind == PieceEnd::stop) return end.status;
      if (end.kind == PieceEnd::last) break;
      if (end.kind == PieceEnd::retry) continue;
      ++n;
      if (state_.removable_input && !without_disk_.contains(piece_path(state_.piece_base, n))) {
        const auto answer = at_prompt([&] {
          pause_between_pieces(host_, state_.piece_base, n);
          return PromptAnswer::retry;
        });
        if (!answer) return fatal_transfer_error(host_, FatalError::write_failed);
      }
    }
    return finish_and_place();
  }

 private:
  // Reads piece 0's header and keeps it: every later piece must agree with
  // it. The piece stays open for the loop's first turn.
  std::optional<PassStatus> read_first_piece() {
    first_piece_ = host_.open_input(piece_path(state_.piece_base, 0));
    if (!first_piece_) {
      tell(state_, 0, PieceState::missing);
      return refuse_with_usage(host_, text::first_piece_missing);
    }
    if (auto error = read_header(*first_piece_, header_))
      return fail_on_piece(state_, host_, 0, *error);
    if (!header_readable(header_)) {
      tell(state_, 0, PieceState::incompatible, &header_);
      return refuse(host_,
                    text::format(text::incompatible_version, {version_text(header_.version)}));
    }
    first_ = header_;
    auto name = original_file_name(header_, host_.conventions());
    if (!name) {
      tell(state_, 0, PieceState::unsafe_name, &header_);
      return refuse(host_, text::unsafe_file_name);
    }
    name_ = std::move(*name);
    state_.output_path = state_.output_directory + name_;
    return std::nullopt;
  }

  // Starts the recreated file in a restore, unless its name reaches a piece.
  std::optional<PassStatus> open_output() {
    if (mode_ != PassMode::restore) return std::nullopt;
    if (state_.output_directory.empty()) return refuse_with_usage(host_, text::output_failed);
    pieces_ = pieces_found(host_, state_);
    const auto named = host_.file_id(state_.output_path);
    for (const auto& piece : pieces_.ids)
      if (same_file(named, piece)) return refuse(host_, text::output_is_piece);
    output_ = Output::start(host_, state_.output_directory, name_);
    if (!output_) return refuse_with_usage(host_, text::output_failed);
    output_removable_ = host_.classify_medium(state_.output_path) == DriveClass::removable;
    // Asked again of the directory now held: a name made a link to a piece,
    // or a directory swapped for the pieces' own, is caught here.
    if (output_->names_one_of(pieces_)) return refuse(host_, text::output_is_piece);
    return std::nullopt;
  }

  // Asks for a disk by `ask`. An output on removable media lets go of its
  // disk meanwhile, so that disk can be taken out as well, and is taken
  // back after the key, also when the user gives up (the run then ends as
  // any other that stops). nullopt when the output cannot be let go or
  // taken back to go on.
  template <typename Ask>
  std::optional<PromptAnswer> at_prompt(Ask ask) {
    const bool away = output_ && output_removable_;
    if (away && !output_->let_go()) return std::nullopt;
    const PromptAnswer answer = ask();
    if (away && !output_->take_back(host_) && answer == PromptAnswer::retry) return std::nullopt;
    return answer;
  }

  // The answer to a prompt asked by at_prompt, as the piece ends.
  PieceEnd after_disk_prompt(const std::optional<PromptAnswer>& answer) {
    if (!answer) return stop(fatal_transfer_error(host_, FatalError::write_failed));
    return after_prompt(*answer);
  }

  // Opens piece `n`, checks its header, copies its data and checks its sum.
  // On removable media a missing or misnumbered piece, or one of another set,
  // is asked for again. Piece 0 is the one read_first_piece opened, its
  // header as read there: what is copied is the piece 0 the set is judged
  // by. A piece 0 asked for again at a prompt is opened and read afresh.
  PieceEnd join_piece(int n) {
    const std::string path = piece_path(state_.piece_base, n);
    host_.print(text::format(text::trying_to_open, {path}));
    const bool first_read = n == 0 && first_piece_;
    auto piece = first_read ? std::move(first_piece_) : host_.open_input(path);
    if (!piece) {
      tell(state_, n, PieceState::missing);
      if (!state_.removable_input) return stop(refuse(host_, text::open_failed));
      return after_disk_prompt(at_prompt([&] { return prompt_open_failed(host_, path); }));
    }
    host_.print(text::open_succeeded);
    if (output_) {
      const auto id = piece->id();
      if (same_file(id, output_->id())) return stop(refuse(host_, text::output_is_piece));
      pieces_.add(id, path);
    }
    if (first_read)
      header_ = first_;
    else if (auto error = read_header(*piece, header_))
      return stop(fail_on_piece(state_, host_, n, *error));
    if (header_.piece_number != n) {
      tell(state_, n, PieceState::wrong_number, &header_);
      if (!state_.removable_input) return stop(refuse(host_, text::wrong_piece_number));
      piece.reset();
      return after_disk_prompt(at_prompt([&] { return prompt_wrong_number(host_, path); }));
    }
    if (header_.version != first_.version) {
      tell(state_, n, PieceState::other_version, &header_);
      return stop(refuse(host_, text::format(text::different_version, {path})));
    }
    // Each piece passes its own checksum, so a piece of another cut would
    // otherwise slip into the file; on removable media it is a wrong disk.
    // A cut with the same header is told apart by the recovery data.
    if (!same_original(header_, first_) || (repair_ && !repair_->matches_recovery(host_, path))) {
      tell(state_, n, PieceState::other_set, &header_);
      if (!state_.removable_input)
        return stop(refuse(host_, text::format(text::other_set, {path})));
      piece.reset();
      return after_disk_prompt(at_prompt([&] { return prompt_other_set(host_, path); }));
    }
    tell(state_, n, PieceState::opened, &header_);

    std::int32_t crc_register = 0;
    PieceTrailer trailer;
    if (auto error = copy_piece(*piece, crc_register, trailer))
      return stop(fail_on_piece(state_, host_, n, *error));
    piece.reset();
    return check_sum(n, path, trailer, crc_register);
  }

  // Copies the data of the open piece whose header was just read, and reads
  // its trailer.
  std::optional<FatalError> copy_piece(InputFile& piece, std::int32_t& crc_register,
                                       PieceTrailer& trailer) {
    const std::int64_t data_offset = header_.data_start + data_offset_bias;
    if (header_.data_length < 0 || header_.data_length >= data_length_limit || data_offset < 0)
      return FatalError::incorrect_length;
    if (!piece.seek(data_offset)) return FatalError::read_failed;
    if (auto error = copy_data(piece, output_ ? &output_->file() : nullptr, buffer_,
                               header_.data_length, crc_register))
      return error;
    std::array<std::byte, trailer_size> trailer_bytes;
    if (auto error = read_exactly(piece, trailer_bytes)) return error;
    trailer = parse_trailer(trailer_bytes);
    if (length_mark_refuses(trailer)) return FatalError::incorrect_length;
    return std::nullopt;
  }

  // A checksum that fails is said and remembered; the pass goes on.
  PieceEnd check_sum(int n, const std::string& path, const PieceTrailer& trailer,
                     std::int32_t crc_register) {
    const bool last = is_last(trailer);
    const bool crc_ok = crc_matches(trailer, crc_register);
    tell(state_, n, crc_ok ? PieceState::checked : PieceState::checksum_failed, &header_, last);
    if (!crc_ok) {
      host_.print(text::format(text::crc_failed, {path}));
      crc_failed_ = true;
    }
    return {last ? PieceEnd::last : PieceEnd::next};
  }

  // Gives the recreated file the last piece's metadata and its name, on the
  // disk before the pass reports success. A file that failed its checksum
  // takes only a free name: it never replaces a file that held it.
  PassStatus finish_and_place() {
    if (output_) {
      if (!output_->finish(header_.attributes, header_.file_date, header_.file_time))
        return fatal_transfer_error(host_, FatalError::write_failed);
      // The check is made again right before the name is taken: whatever came
      // to hold the name while the data was copied is looked at now.
      if (output_->names_one_of(pieces_)) return refuse(host_, text::output_is_piece);
      switch (output_->place(crc_failed_ ? Placing::never_replace : Placing::replace)) {
        case Ending::placed:
        case Ending::kept_old:
          break;
        case Ending::refused:
          return refuse_with_usage(host_, text::output_failed);
        case Ending::failed:
          return fatal_transfer_error(host_, FatalError::write_failed);
      }
    }
    return crc_failed_ ? PassStatus::failure : PassStatus::success;
  }

  RunState& state_;
  Host& host_;
  const PassMode mode_;
  const std::span<std::byte> buffer_;
  const Repair* const repair_;
  const std::set<std::string> without_disk_;
  PieceHeader header_;                      // of piece 0, then of the piece last read
  PieceHeader first_;                       // of piece 0, as first read
  std::unique_ptr<InputFile> first_piece_;  // piece 0 as first opened, until the loop takes it
  std::string name_;                        // the file name piece 0 stores, as the host spells it
  std::unique_ptr<Output> output_;          // none in a test
  Guarded pieces_;                          // of the set, for the output's name
  bool output_removable_ = false;           // the output lies on removable media
  bool crc_failed_ = false;
};

// Tells the watcher a piece read from its rebuild as rebuilt, not checked,
// so a page shows which pieces the recovery data gave back.
class RebuiltObserver final : public PassObserver {
 public:
  RebuiltObserver(PassObserver& watcher, std::vector<bool> rebuilt)
      : watcher_(watcher), rebuilt_(std::move(rebuilt)) {}
  void piece(const PieceEvent& event) override {
    PieceEvent told = event;
    if (event.state == PieceState::checked && rebuilt_[static_cast<std::size_t>(event.number)])
      told.state = PieceState::rebuilt;
    watcher_.piece(told);
  }

 private:
  PassObserver& watcher_;
  std::vector<bool> rebuilt_;  // by piece number
};

}  // namespace

PassStatus join_pieces(RunState& state, Host& host, PassMode mode) {
  Repair repair = repair_from_recovery_data(state, host, mode);
  switch (repair.kind) {
    case Repair::none:
    case Repair::whole:
      break;
    case Repair::unrepairable: {
      // A restore that the recovery data says would be wrong is not begun; a
      // test still reads the pieces to say what it finds, and cannot pass.
      if (mode == PassMode::restore) return refuse(host, text::rebuild_aborting);
      const PassStatus status = JoinPass(state, host, mode).run();
      return status == PassStatus::ended ? status : PassStatus::failure;
    }
    case Repair::checked:
      // The pieces the rebuild worked out are nowhere to be read: the test
      // has said what it can, and a piece is not whole as it lies.
      return PassStatus::failure;
    case Repair::rebuilt: {
      PassStatus status;
      {
        PassObserver* const watcher = state.observer;
        std::vector<bool> numbers(max_pieces);
        for (int n = 0; n < max_pieces; ++n)
          numbers[static_cast<std::size_t>(n)] =
              repair.pieces.contains(piece_path(state.piece_base, n));
        std::optional<RebuiltObserver> told;
        if (watcher) state.observer = &told.emplace(*watcher, std::move(numbers));
        std::set<std::string> without_disk;
        for (const auto& [path, piece] : repair.pieces) without_disk.insert(path);
        RebuiltHost rebuilt(host, std::move(repair.pieces));
        status = JoinPass(state, rebuilt, mode, &repair, std::move(without_disk)).run();
        state.observer = watcher;
      }
      if (!repair.release())
        host.print(text::format(text::rebuilt_not_removed, {repair.aside_path}));
      // A test passes only when every piece is whole as it lies.
      return mode == PassMode::test && status == PassStatus::success ? PassStatus::failure : status;
    }
  }
  return JoinPass(state, host, mode, &repair).run();
}

}  // namespace meldry
