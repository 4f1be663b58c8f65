#include <fmt/format.h>

#include <deque>
#include <mutex>

#include "crash/crash.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "util/hex.h"

namespace crash {

namespace {

constexpr size_t kUploadLines = 20000;
// The paste service keeps a log of at most 10 MiB; the end of a longer one is what explains a
// crash, so that is what is sent.
constexpr size_t kUploadBytes = size_t{10} << 20;

// The last kUploadLines lines, "\r" before each "\n" removed.
std::string last_lines(std::string_view text) {
    // Holds views into text rather than copies, and drops the oldest once the limit is passed, so
    // a huge log costs little memory here.
    std::deque<std::string_view> lines;
    size_t begin = 0;
    for (;;) {
        size_t nl = text.find('\n', begin);
        std::string_view line = text.substr(begin, nl == std::string_view::npos ? nl : nl - begin);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Text that ends in a line break gives one last empty line. It counts towards the limit
        // and makes the joined text end in a line break too.
        lines.push_back(line);
        if (lines.size() > kUploadLines)
            lines.pop_front();
        if (nl == std::string_view::npos)
            break;
        begin = nl + 1;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// The word after each "--accessToken" replaced: a log from any run (the bug report's too)
// may show the game's command line, and that token is the player's account.
std::string mask_access_tokens(std::string text) {
    constexpr std::string_view kFlag = "--accessToken";
    // The replacement lies after the flag, so at stays valid and the search goes on in the changed
    // text.
    for (size_t at = text.find(kFlag); at != std::string::npos; at = text.find(kFlag, at + 1)) {
        size_t b = at + kFlag.size();
        // Skips the separators of the forms "--accessToken abc", "--accessToken=abc" and
        // "--accessToken, abc".
        while (b < text.size() &&
               (text[b] == ' ' || text[b] == '\t' || text[b] == ',' || text[b] == '='))
            ++b;
        size_t e = b;
        // Stopping at a comma or bracket keeps the rest of a printed list: "[--accessToken, abc]"
        // becomes "[--accessToken, ********]".
        while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != '\n' &&
               text[e] != '\r' && text[e] != ',' && text[e] != ']')
            ++e;
        if (e > b)
            text.replace(b, e - b, "********");
    }
    return text;
}

// The last kUploadBytes bytes at most, from the start of a line when one begins in them, else
// from the start of a character.
std::string within_service_limit(std::string text) {
    if (text.size() <= kUploadBytes)
        return text;
    size_t start = text.size() - kUploadBytes;
    if (const size_t nl = text.find('\n', start); nl != std::string::npos)
        start = nl + 1;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return text.substr(start);
}

// Guards g_last; both are reached through LastCrashLog.
std::mutex g_last_mu;
std::string g_last;

} // namespace

util::Result<std::string> upload_log(std::string_view text) {
    const net::Endpoints &ep = net::endpoints();
    const net::Reply reply = net::send(net::Request{
        .method = "POST",
        .url = ep.log_paste_url + "/1/log",
        .headers = {{"Accept", "application/json"}},
        .body = net::FormFields{{"content",
                                 within_service_limit(mask_access_tokens(last_lines(text)))}},
        .deadline = net::timeouts().request,
        .error_body = true}); // a refusal explains itself in its JSON body
    if (!reply.ok && reply.status == 0)
        return util::err(reply.error);
    util::Json doc;
    std::string parse_error;
    if (!util::try_parse(reply.body, doc, &parse_error))
        return util::err(reply.ok ? parse_error : reply.error);
    if (util::member(doc, "success") == true)
        return util::str(doc, "url");
    const util::Json &error = util::member(doc, "error");
    if (error.is_string())
        return util::err(error.get<std::string>());
    return util::err(fmt::format("{} не принял лог", ep.log_paste_name));
}

void LastCrashLog::set(std::string text) {
    std::lock_guard lk(g_last_mu);
    g_last = std::move(text);
}

// fn must not call set or with: the mutex is not recursive and is already held.
void LastCrashLog::with(const std::function<void(const std::string &)> &fn) {
    std::lock_guard lk(g_last_mu);
    fn(g_last);
}

} // namespace crash
