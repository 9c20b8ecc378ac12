// The worker's entry points: the program run for the page, which hears each
// piece's state from the pass, the naming rules for finding a set and its
// recovery files, a look at the first piece's header before a run, and the
// splitter.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/quarn_entry.h"
#include "join/pass_observer.h"
#include "pieces/layout.h"
#include "pieces/naming.h"
#include "platform/ascii.h"
#include "platform/code_page.h"
#include "platform/dos_time.h"
#include "platform/platform.h"
#include "platform/platform_web.h"

namespace meldry {
namespace {

// The header as the page shows it: the name up to its NUL (or the whole
// field) decoded as the host decodes names, the date and time as stored and
// decoded (null when they name no real moment).
std::string json_header(const PieceHeader& header, const HostConventions& conventions) {
  const std::string_view field(header.file_name.data(), header.file_name.size());
  const std::string name =
      decode_code_page(field.substr(0, field.find('\0')), conventions.code_page);
  std::string json = "{\"name\":" + json_string(name) +
                     ",\"version\":" + std::to_string(header.version) +
                     ",\"piece_number\":" + std::to_string(header.piece_number) +
                     ",\"attributes\":" + std::to_string(header.attributes) +
                     ",\"date\":" + std::to_string(header.file_date) +
                     ",\"time\":" + std::to_string(header.file_time) +
                     ",\"data_length\":" + std::to_string(header.data_length) +
                     ",\"data_start\":" + std::to_string(header.data_start) + ",\"when\":";
  if (const auto when = decode_dos_date_time(header.file_date, header.file_time)) {
    json += "[" + std::to_string(when->year) + "," + std::to_string(when->month) + "," +
            std::to_string(when->day) + "," + std::to_string(when->hour) + "," +
            std::to_string(when->minute) + "," + std::to_string(when->second) + "]";
  } else {
    json += "null";
  }
  return json + "}";
}

// What meldry_web_piece_number answers for a recovery file's name.
constexpr int recovery_file_number = -4;

class PageObserver final : public PassObserver {
 public:
  explicit PageObserver(const HostConventions& conventions) : conventions_(conventions) {}

  void piece(const PieceEvent& event) override {
    std::string json = "{\"number\":" + std::to_string(event.number) + ",\"state\":\"" +
                       std::string(piece_state_name(event.state)) + "\"" +
                       ",\"last\":" + (event.last ? "true" : "false");
    if (event.header) json += ",\"header\":" + json_header(*event.header, conventions_);
    post_to_page(PageMessage::piece, json + "}");
  }

 private:
  HostConventions conventions_;
};

}  // namespace
}  // namespace meldry

extern "C" {

// Runs the program as the console would with these arguments: "-t" and the
// piece name to check, or the piece name and "out" to recreate. Returns the
// exit status.
int meldry_web_run(int restore, const char* piece_name) {
  const std::vector<std::string> args = restore ? std::vector<std::string>{piece_name, "out"}
                                                : std::vector<std::string>{"-t", piece_name};
  const auto host = meldry::make_host();
  meldry::PageObserver observer(host->conventions());
  return meldry::run_program(*host, args, &observer);
}

// How long the base of the `k`th set, from the shortest base up, that `name`
// is a recovery file of (by is_recovery_file) is in the page's letters, the
// UTF-16 units of a JavaScript string; -1 when there are no more. A name such
// as X.volume.vol1+2.par2 is one for the sets of X. and of X.volume.
int meldry_web_recovery_base(const char* name, int k) {
  const std::string_view whole(name);
  int units = 0;
  for (std::size_t end = 1; end <= whole.size(); ++end) {
    const auto byte = static_cast<unsigned char>(whole[end - 1]);
    // A UTF-8 sequence's first byte begins a unit, and that of four bytes two.
    units += ((byte & 0xC0) != 0x80) + (byte >= 0xF0);
    if (byte == '.' && meldry::is_recovery_file(whole, whole.substr(0, end)) && k-- == 0)
      return units;
  }
  return -1;
}

// The piece number that `name` stands for in its set, or why it stands for
// none: -1 when it does not end in a number after a '.', -2 when its number
// is not spelled as piece_path spells it (a leading zero), -3 when the number
// is beyond the last a set can have, recovery_file_number when it is a
// recovery file of some set (see meldry_web_recovery_base). The base is the
// name without the digits.
int meldry_web_piece_number(const char* name) {
  const std::string_view whole(name);
  const std::string base = meldry::piece_base(whole);
  if (base.size() >= whole.size()) return -1;
  const std::string_view rest = whole.substr(base.size());
  int n = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9')
      return meldry_web_recovery_base(name, 0) >= 0 ? meldry::recovery_file_number : -1;
    n = std::min(n * 10 + (c - '0'), meldry::max_pieces);
  }
  if (n >= meldry::max_pieces) return -3;
  return meldry::piece_path(base, n) == name ? n : -2;
}

// 1 when the two names differ at most in the case of ASCII letters, the one
// case the program ignores in a recovery file's name, else 0.
int meldry_web_same_letters(const char* a, const char* b) {
  return meldry::same_ascii_letters(a, b) ? 1 : 0;
}

// How many of the last bytes of `name` are its piece number, which follows
// the base the program forms the names of the other pieces of its set from.
int meldry_web_number_size(const char* name) {
  const std::string_view whole(name);
  return static_cast<int>(whole.size() - meldry::piece_base(whole).size());
}

// JSON of what the page needs to know of a piece and a set: the layout, the
// most pieces a set can have, the number meldry_web_piece_number gives a
// recovery file, the name of every state the pass reports, and the type of
// every message the program posts (checked against messages.js by the page's
// tests).
const char* meldry_web_facts() {
  static const std::string facts = [] {
    std::string json = "{\"header_size\":" + std::to_string(meldry::header_size) +
                       ",\"trailer_size\":" + std::to_string(meldry::trailer_size) +
                       ",\"data_offset_bias\":" + std::to_string(meldry::data_offset_bias) +
                       ",\"max_pieces\":" + std::to_string(meldry::max_pieces) +
                       ",\"recovery_file\":" + std::to_string(meldry::recovery_file_number) +
                       ",\"states\":[";
    for (auto state = meldry::PieceState::opened;;
         state = static_cast<meldry::PieceState>(static_cast<int>(state) + 1)) {
      json += "\"" + std::string(meldry::piece_state_name(state)) + "\"";
      if (state == meldry::PieceState::rebuilt) break;
      json += ",";
    }
    json += "],\"posted\":[";
    for (auto type = meldry::PageMessage::log;;
         type = static_cast<meldry::PageMessage>(static_cast<int>(type) + 1)) {
      json += "\"" + std::string(meldry::page_message_name(type)) + "\"";
      if (type == meldry::PageMessage::finished) break;
      json += ",";
    }
    return json + "]}";
  }();
  return facts.c_str();
}

// Posts 'header' (see messages.js) with the header of the picked piece at
// `piece_name`, or without one when it cannot be read whole: the page
// names the file it asks where to save from it, before the run.
void meldry_web_peek(const char* piece_name) {
  const auto host = meldry::make_host();
  const auto input = host->open_input(piece_name);
  std::array<std::byte, meldry::header_size> bytes{};
  std::size_t got = 0;
  while (input && got < bytes.size()) {
    const auto n = input->read(std::span(bytes).subspan(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < bytes.size()) {
    meldry::post_to_page(meldry::PageMessage::header, "{}");
    return;
  }
  meldry::post_to_page(meldry::PageMessage::header,
                       R"({"header":)" +
                           meldry::json_header(meldry::parse_header(bytes), host->conventions()) +
                           "}");
}

// Runs quarn as the console would on the one picked file, named `file_name`,
// with the disk format, when not empty the name to store, and `volumes`
// recovery volumes; each piece, and each recovery file after the pieces, goes
// to the page as an output of its own. Returns the exit status.
int meldry_web_split(const char* file_name, const char* format, const char* stored_name,
                     int volumes) {
  std::vector<std::string> args{"-f", format};
  if (*stored_name != '\0') args.insert(args.end(), {"-n", stored_name});
  if (volumes != 0) args.insert(args.end(), {"-r", std::to_string(volumes)});
  args.insert(args.end(), {std::string("in/") + file_name, "out"});
  return meldry::run_quarn(*meldry::make_host(), args);
}
}
