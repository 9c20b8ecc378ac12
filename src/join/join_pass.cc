// The join and test pass.
#include "join/join_pass.h"

#include <array>
#include <optional>
#include <span>

#include "cli/help.h"
#include "cli/messages.h"
#include "join/fatal.h"
#include "join/original_name.h"
#include "join/prompts.h"
#include "pieces/checksum.h"
#include "pieces/layout.h"
#include "pieces/naming.h"

namespace meldry {
namespace {

// The block count of a piece is a signed 16-bit value, so data of 2^30 bytes
// or more cannot be described; such a header is refused.
inline constexpr std::int64_t data_length_limit = std::int64_t{1} << 30;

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

// True when the output path already names piece 0 or any other piece of the
// set: said before any data is copied, without waiting for the end.
bool output_names_a_piece(Host& host, const RunState& state) {
  const auto output = host.file_id(state.output_path);
  if (!output) return false;
  for (int n = 0; n < max_pieces; ++n)
    if (same_file(host.file_id(piece_path(state.piece_base, n)), output)) return true;
  return false;
}

// True when giving the output its name would replace any piece of the set,
// asked of the output directory the host holds: a name that was made a link
// to a piece, or a directory swapped for the pieces' own, is caught here.
bool output_would_replace_a_piece(OutputFile& output, const RunState& state) {
  for (int n = 0; n < max_pieces; ++n)
    if (output.would_replace(piece_path(state.piece_base, n))) return true;
  return false;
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

}  // namespace

PassStatus join_pieces(RunState& state, Host& host, PassMode mode) {
  const std::span<std::byte> buffer(state.copy_buffer.get(), copy_buffer_size);
  std::string path = piece_path(state.piece_base, 0);

  PieceHeader header;
  {
    auto first = host.open_input(path);
    if (!first) {
      tell(state, 0, PieceState::missing);
      return refuse_with_usage(host, text::first_piece_missing);
    }
    if (auto error = read_header(*first, header)) return fail_on_piece(state, host, 0, *error);
  }
  if (!header_readable(header)) {
    tell(state, 0, PieceState::incompatible, &header);
    return refuse(host, text::format(text::incompatible_version, {version_text(header.version)}));
  }
  const auto first_version = header.version;
  const auto name = original_file_name(header, host.conventions());
  if (!name) {
    tell(state, 0, PieceState::unsafe_name, &header);
    return refuse(host, text::unsafe_file_name);
  }
  state.output_path = state.output_directory + *name;

  std::unique_ptr<OutputFile> output;
  if (mode == PassMode::restore) {
    if (state.output_directory.empty()) return refuse_with_usage(host, text::output_failed);
    if (output_names_a_piece(host, state)) return refuse(host, text::output_is_piece);
    output = host.create_output(state.output_directory, *name);
    if (!output) return refuse_with_usage(host, text::output_failed);
    if (output_would_replace_a_piece(*output, state)) return refuse(host, text::output_is_piece);
  }

  bool crc_failed = false;
  for (int n = 0;;) {
    path = piece_path(state.piece_base, n);
    std::int32_t crc_register = 0;
    host.print(text::format(text::trying_to_open, {path}));
    auto piece = host.open_input(path);
    if (!piece) {
      tell(state, n, PieceState::missing);
      if (!state.removable_input) return refuse(host, text::open_failed);
      if (prompt_open_failed(host, path) == PromptAnswer::retry) continue;
      return PassStatus::failure;
    }
    host.print(text::open_succeeded);
    if (output && same_file(piece->id(), output->id())) return refuse(host, text::output_is_piece);
    if (auto error = read_header(*piece, header)) return fail_on_piece(state, host, n, *error);
    if (header.piece_number != n) {
      tell(state, n, PieceState::wrong_number, &header);
      if (!state.removable_input) return refuse(host, text::wrong_piece_number);
      piece.reset();
      if (prompt_wrong_number(host, path) == PromptAnswer::retry) continue;
      return PassStatus::failure;
    }
    if (header.version != first_version) {
      tell(state, n, PieceState::other_version, &header);
      return refuse(host, text::format(text::different_version, {path}));
    }
    tell(state, n, PieceState::opened, &header);

    const std::int64_t data_offset = header.data_start + data_offset_bias;
    if (header.data_length < 0 || header.data_length >= data_length_limit || data_offset < 0)
      return fail_on_piece(state, host, n, FatalError::incorrect_length);
    if (!piece->seek(data_offset)) return fail_on_piece(state, host, n, FatalError::read_failed);
    if (auto error = copy_data(*piece, output.get(), buffer, header.data_length, crc_register))
      return fail_on_piece(state, host, n, *error);

    std::array<std::byte, trailer_size> trailer_bytes;
    if (auto error = read_exactly(*piece, trailer_bytes))
      return fail_on_piece(state, host, n, *error);
    const PieceTrailer trailer = parse_trailer(trailer_bytes);
    if (length_mark_refuses(trailer))
      return fail_on_piece(state, host, n, FatalError::incorrect_length);
    const bool last = is_last(trailer);
    piece.reset();

    const bool crc_ok = crc_matches(trailer, crc_register);
    tell(state, n, crc_ok ? PieceState::checked : PieceState::checksum_failed, &header, last);
    if (!crc_ok) {
      host.print(text::format(text::crc_failed, {path}));
      crc_failed = true;
    }
    if (last) break;
    ++n;
    if (state.removable_input) pause_between_pieces(host, state.piece_base, n);
  }

  if (output) {
    if (!output->finish(header.attributes, header.file_date, header.file_time))
      return fatal_transfer_error(host, FatalError::write_failed);
    // The check is made again right before the name is taken: whatever came
    // to hold the name while the data was copied is looked at now.
    if (output_would_replace_a_piece(*output, state)) return refuse(host, text::output_is_piece);
    switch (output->place()) {
      case PlaceResult::placed:
        break;
      case PlaceResult::refused:
        return refuse_with_usage(host, text::output_failed);
      case PlaceResult::failed:
        return fatal_transfer_error(host, FatalError::write_failed);
    }
  }
  return crc_failed ? PassStatus::failure : PassStatus::success;
}

}  // namespace meldry
