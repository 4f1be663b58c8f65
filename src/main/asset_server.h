#pragma once
// Answers the page's requests to its own origin from the embedded UI files and screenshots.
#include <string>
#include <string_view>

#include "api/origin.h"

namespace main {

using api::kLocalOrigin;

struct UiResponse {
    int status = 404;
    std::string content_type = "text/plain";
    std::string body;
};

// The method, headers and body of the request are not looked at: only its URI (or path).
UiResponse serve_ui_request(std::string_view uri);

} // namespace main
