// quarn's options and names.
#include "cli/quarn_arguments.h"

#include <limits>
#include <vector>

#include "platform/ascii.h"
#include "split/disk_formats.h"
#include "text/messages.h"
#include "text/split_messages.h"

namespace meldry {

namespace say = text::split;

// Turns quarn's arguments into a QuarnCommand: a first pass collects names and raw option texts,
// then the size or format, the volume count and the number of names are checked in that order. The
// first error found is the one kept, and the request's input and output directory are filled in
// only when there is none. Sizes and volume counts go through the same overflow-checked number
// parser.
std::optional<std::uint64_t> parse_piece_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.remove_suffix(1);
  // Catches a bare "K" or "M" as well as an empty text, since the suffix is already gone.
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With 1844674407370955161
    // read so far, a further 5 gives exactly the 64-bit maximum and passes, while a 6 is refused.
    if (value > (most - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The digits may fit while the scaled size doesn't, so the unit needs its own check.
  if (value > most / unit) return std::nullopt;
  return value * unit;
}

QuarnCommand parse_quarn_arguments(std::span<const std::string> args,
                                   const HostConventions& conventions) {
  QuarnCommand command;
  std::optional<std::string> format_name;
  std::optional<std::string> size_text;
  std::optional<std::string> volumes_text;
  std::vector<std::string> names;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone switch character is a name here, as is everything after "--".
    if (options_ended || arg.size() < 2 ||
        conventions.switch_chars.find(arg[0]) == std::string_view::npos) {
      names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "--help") {
      command.help = true;
      return command;
    }
    if (arg == "--version") {
      command.version = true;
      return command;
    }
    const char letter = ascii_lower(arg[1]);
    if (letter == 'h' || letter == '?') {
      command.help = true;
      return command;
    }
    if (letter != 'f' && letter != 's' && letter != 'n' && letter != 'r') {
      // Scanning goes on after an error, so a later help or version option still takes effect.
      if (command.error.empty()) command.error = text::format(say::invalid_option, {arg});
      continue;
    }
    // The value may be attached or be the next argument: "-s360K" and "-s 360K" are the same. The
    // next argument is taken as it is, even if it starts with a switch character.
    std::string value = arg.substr(2);
    if (value.empty()) {
      if (i + 1 == args.size()) {
        if (command.error.empty()) command.error = text::format(say::option_needs_value, {arg});
        continue;
      }
      value = args[++i];
    }
    if (letter == 'f')
      format_name = value;
    else if (letter == 'r')
      volumes_text = value;
    else if (letter == 's')
      size_text = value;
    else if (value.empty() && command.error.empty())
      command.error = text::format(say::name_option_empty, {arg});
    else
      command.request.name = value;
  }
  if (!command.error.empty()) return command;
  if (format_name && size_text) {
    command.error = say::size_and_format;
  } else if (size_text) {
    // A size equal to piece_overhead is refused too; a piece must be larger than that.
    const auto size = parse_piece_size(*size_text);
    if (!size)
      command.error = text::format(say::invalid_size, {*size_text});
    else if (*size <= piece_overhead)
      command.error =
          text::format(say::size_too_small, {say::counted(*size, say::byte_unit, say::bytes_unit)});
    else
      command.request.piece_size = *size;
  } else {
    const auto format = find_disk_format(format_name.value_or(std::string(default_disk_format)));
    if (format)
      command.request.piece_size = free_bytes_of(*format);
    else
      command.error = text::format(say::unknown_format, {*format_name});
  }
  if (command.error.empty() && volumes_text) {
    const auto volumes = parse_piece_size(*volumes_text);
    // The parser would read "2K" as 2048, so suffixes are ruled out separately for a volume count.
    const bool digits_only = volumes_text->find_first_not_of("0123456789") == std::string::npos;
    if (!volumes || !digits_only || *volumes > max_volumes)
      command.error = text::format(say::invalid_volumes, {*volumes_text});
    else
      command.request.volumes = static_cast<std::uint32_t>(*volumes);
  }
  // Checked last, so a bad option is reported rather than a wrong count; past this point names[0]
  // exists.
  if (command.error.empty() && (names.empty() || names.size() > 2))
    command.error = say::wrong_argument_count;
  if (!command.error.empty()) return command;
  command.request.input = names[0];
  if (names.size() == 2) command.request.output_directory = names[1];
  return command;
}

}  // namespace meldry
