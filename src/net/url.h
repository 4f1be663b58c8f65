#pragma once
// Addresses read and changed by libcurl's URL parser, never by string search.
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The parts of an absolute address; a part the address lacks is "". The path is "/" at least.
struct UrlParts {
    std::string scheme; // lower case
    std::string user;   // user name or password: either makes `user` non-empty
    std::string host;
    std::string port; // as written, "" when none
    std::string path; // dot segments resolved, percent escapes kept
    std::string query;
};
std::optional<UrlParts> parse_url(std::string_view url);

// The path of an address, or of a reference without scheme and host ("setup.bin" gives
// "/setup.bin"); nothing when it cannot be read.
std::optional<std::string> url_path(std::string_view reference);

// The address with its scheme replaced; nothing when it is not an absolute address.
std::optional<std::string> with_scheme(std::string_view url, std::string_view scheme);

// The address with `pair` ("name=value", already encoded) added to its query, after an "&" when
// it has one; before any fragment. An address the parser refuses gets it appended as text.
std::string with_query(std::string_view url, std::string_view pair);

} // namespace net
