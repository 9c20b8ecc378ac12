// What the page's worker offers beside the Host: a way to tell the page things.
#pragma once

#include <string>
#include <string_view>

namespace meldry {

// The messages the program posts to the page; web/messages.js lists each
// with its fields. The last is `finished`.
enum class PageMessage { log, piece, header, output, finished };

// The type a message carries, as web/messages.js names it.
std::string_view page_message_name(PageMessage type);

// Hands the page a message of `type` from the worker: `fields` is the text of
// one JSON object with the fields beside the type ("{}" for none). It goes
// through the worker's Module.post, which in the page's tests checks it
// against web/messages.js.
void post_to_page(PageMessage type, std::string_view fields);

// A JSON string holding the UTF-8 `text`, with every control character
// escaped, so a refused name reaches the page as it would have been saved.
std::string json_string(std::string_view text);

}  // namespace meldry
