// What the page's worker offers beside the Host: a way to tell the page things.
#pragma once

#include <string_view>

namespace meldry {

// Hands `json`, the text of one JSON object with a "type" field, to the page
// as a message from the worker. The page ignores types it does not know.
void post_to_page(std::string_view json);

}  // namespace meldry
