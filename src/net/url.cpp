/*
 * Reads and edits addresses through libcurl URL handles. Each public call parses its text into a
 * fresh handle with parsed(), changes a part where needed and copies the result out with part(),
 * so calls share no state. A failed parse is a null handle, which callers turn into nullopt or, in
 * with_query(), into plain text joining.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct UrlDeleter {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Any scheme is read (the callers decide which they take); a NUL byte never reaches the parser.
Url parsed(std::string_view text, const char *base = nullptr) {
    // c_str() below ends at the first NUL, so libcurl would silently read a shortened address.
    if (text.find('\0') != std::string_view::npos)
        return nullptr;
    Url u(curl_url());
    if (!u)
        return nullptr;
    // The base must be set first: the second curl_url_set() then resolves a relative text against
    // it.
    if (base && curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK)
        return nullptr;
    const std::string copy(text);
    if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return u;
}

// A missing part and a failed read both give "", so callers cannot tell them apart.
std::string part(CURLU *u, CURLUPart which, unsigned flags = 0) {
    char *text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string out(text);
    curl_free(text);
    return out;
}

} // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
    Url u = parsed(url);
    if (!u)
        return std::nullopt;
    // User and password are joined without a separator, so "a:b" gives "ab"; the field is good for
    // an emptiness test, not for logging in.
    return UrlParts{.scheme = part(u.get(), CURLUPART_SCHEME),
                    .user = part(u.get(), CURLUPART_USER) + part(u.get(), CURLUPART_PASSWORD),
                    .host = part(u.get(), CURLUPART_HOST),
                    .port = part(u.get(), CURLUPART_PORT),
                    .path = part(u.get(), CURLUPART_PATH),
                    .query = part(u.get(), CURLUPART_QUERY)};
}

std::optional<std::string> url_path(std::string_view reference) {
    // A reference without scheme and host is read against a placeholder base.
    Url u = parsed(reference, "http://base.invalid/");
    if (!u)
        return std::nullopt;
    return part(u.get(), CURLUPART_PATH);
}

std::optional<std::string> with_scheme(std::string_view url, std::string_view scheme) {
    Url u = parsed(url);
    const std::string wanted(scheme);
    if (!u || curl_url_set(u.get(), CURLUPART_SCHEME, wanted.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                  CURLUE_OK)
        return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

std::string with_query(std::string_view url, std::string_view pair) {
    Url u = parsed(url);
    const std::string added(pair);
    // CURLU_APPENDQUERY puts in the "&" itself: "?a=1" with "b=2" becomes "?a=1&b=2".
    if (!u || curl_url_set(u.get(), CURLUPART_QUERY, added.c_str(), CURLU_APPENDQUERY) != CURLUE_OK)
        return std::string(url) + (url.find('?') != std::string_view::npos ? "&" : "?") + added;
    std::string out = part(u.get(), CURLUPART_URL);
    return out.empty() ? std::string(url) : out;
}

} // namespace net
