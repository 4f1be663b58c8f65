#pragma once
// Answers the page's requests to its own origin from the embedded UI files and screenshots.
#include <string>
#include <string_view>

namespace main {

// The origin under which the web view serves the custom scheme `zelto` (no trailing slash).
inline constexpr const char *kLocalOrigin = "zelto://app";

struct UiResponse {
    int status = 404;
    std::string content_type = "text/plain";
    std::string body;
};

// The method, headers and body of the request are not looked at: only its URI (or path).
UiResponse serve_ui_request(std::string_view uri);

} // namespace main
