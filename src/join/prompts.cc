// The disk prompts.
#include "join/prompts.h"

#include "text/disk_prompt.h"
#include "text/messages.h"

namespace meldry {
namespace {

// A closed input can never bring the disk, so it answers as 'q' does.
PromptAnswer ask(Host& host, const std::string& question) {
  // Only go_on retries; every other answer prints the closing message first, so the callers need
  // not say anything themselves when they get give_up.
  if (ask_for_disk(host, question) == DiskAnswer::go_on) return PromptAnswer::retry;
  host.print(text::closing_and_aborting);
  return PromptAnswer::give_up;
}

}  // namespace

PromptAnswer prompt_open_failed(Host& host, const std::string& piece_path) {
  return ask(host, text::format(text::prompt_open_failed, {piece_path}));
}

PromptAnswer prompt_wrong_number(Host& host, const std::string& piece_path) {
  return ask(host, text::format(text::prompt_wrong_number, {piece_path}));
}

PromptAnswer prompt_other_set(Host& host, const std::string& piece_path) {
  // The message names the piece in two places, so the same path is passed twice.
  return ask(host, text::format(text::prompt_other_set, {piece_path, piece_path}));
}

void pause_between_pieces(Host& host, const std::string& piece_base, int next_piece) {
  // The number follows the base with nothing between: base "R." and piece 2 ask for "R.2".
  pause_for_disk(host, piece_base + std::to_string(next_piece));
}

void pause_for_disk(Host& host, const std::string& path) {
  host.print(text::format(text::prompt_next_disk, {path, ""}));
  // The key is dropped unread, so unlike ask() this wait cannot end the run.
  host.read_key();
  host.print(text::line_end);
}

}  // namespace meldry
