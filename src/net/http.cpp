/*
 * Turns a request into one or more attempts on the HTTP agent, and builds the JSON and text
 * fetches on top of that. send() checks the headers, encodes the body once, then picks an address
 * for each attempt and decides whether to stop, move to the mirror or wait and repeat. Primary
 * prefixes that failed are remembered process-wide under a mutex, so later requests that use
 * mirrors skip them. The time limits are shared too and are handed out as copies under their own
 * lock.
 */
#include "net/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "api_base/text.h"
#include "net/agent.h"
#include "net/endpoints.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace net {

namespace {

struct MirrorRule {
    // References into the object endpoints() returns, so building the table copies no strings.
    const std::string &primary;
    const std::string &mirror;
};

std::array<MirrorRule, 2> mirror_rules() {
    const Endpoints &e = endpoints();
    return {MirrorRule{e.makers_site, e.makers_site_mirror},
            MirrorRule{e.file_host, e.file_host_mirror}};
}

// The result points into `rules`, so the caller must keep that array in a local for as long as it
// uses the rule. An address shorter than a prefix simply doesn't match.
const MirrorRule *first_rule(std::string_view url, const std::array<MirrorRule, 2> &rules) {
    for (auto &r : rules)
        if (url.substr(0, r.primary.size()) == r.primary)
            return &r;
    return nullptr;
}

// Primary prefixes marked down: only grows, for the rest of the process.
std::mutex g_down_mu;
std::vector<std::string> g_down;

bool is_down(const std::string &prefix) {
    std::lock_guard lk(g_down_mu);
    return std::find(g_down.begin(), g_down.end(), prefix) != g_down.end();
}

std::mutex g_timeouts_mu;
Timeouts g_timeouts;

bool is_client_error(long status) {
    return status >= 400 && status <= 499;
}

std::chrono::seconds attempt_wait(int attempt) {
    return std::chrono::seconds(attempt);
}

// CR or LF in a header would let a value smuggle in headers of its own.
bool header_is_clean(const Header &h) {
    // A colon in the name is refused as well, because the line is joined as "name: value" and the
    // name would end at the first colon.
    auto bad = [](const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; };
    return !h.first.empty() && !bad(h.first) && !bad(h.second) &&
           h.first.find(':') == std::string::npos;
}

std::string form_encode(const FormFields &fields) {
    std::string out;
    for (auto &[name, value] : fields) {
        // Testing `out` is enough to place the separators: even an empty name and value leave "="
        // behind. Fields a=1 and b=2 give "a=1&b=2".
        if (!out.empty())
            out += '&';
        out += api::form_encode(name) + "=" + api::form_encode(value);
    }
    return out;
}

// The request's body as the agent sends it, and the type its Content-Type header names. It may
// point into itself, so it stays where it was made.
struct Encoded {
    // An empty body leaves all members unset. For a payload or multipart body only pointers into
    // `body` are kept, so the request must outlive this object. A multipart body sets no type
    // here, since its header needs the boundary libcurl writes.
    explicit Encoded(const Body &body) {
        if (auto *p = std::get_if<Payload>(&body)) {
            bytes = &p->bytes;
            if (!p->type.empty())
                type = p->type;
        } else if (auto *f = std::get_if<FormFields>(&body)) {
            form_text = form_encode(*f);
            bytes = &form_text;
            type = "application/x-www-form-urlencoded";
        } else if (auto *m = std::get_if<Multipart>(&body)) {
            form = m;
        }
    }
    // A copy's `bytes` would still point at the `form_text` of the object it was copied from.
    Encoded(const Encoded &) = delete;
    Encoded &operator=(const Encoded &) = delete;

    std::string form_text;
    const std::string *bytes = nullptr;
    const Multipart *form = nullptr;
    std::optional<std::string> type;
};

Reply attempt(const Request &r, const std::string &url, const std::vector<std::string> &headers,
              const Encoded &body, std::chrono::milliseconds deadline) {
    Reply reply;
    reply.url = url;
    Transfer t{.method = r.method,
               .url = url,
               .headers = headers,
               .body = body.bytes,
               .form = body.form,
               .deadline = deadline,
               .keep_error_body = r.error_body,
               .on_data = [&](std::string_view chunk) {
                   // Checked before appending, so the body never grows past the limit: with a
                   // limit of 10 and 8 bytes held, a chunk of 3 is refused and the 8 stay. A body
                   // of exactly the limit passes.
                   if (reply.body.size() + chunk.size() > r.limit) {
                       reply.too_long = true;
                       return false;
                   }
                   reply.body.append(chunk);
                   return true;
               }};
    const Outcome o = HttpAgent::instance().perform(t);
    reply.ok = o.ok;
    reply.status = o.status;
    reply.error = o.error;
    // Our own refusal of a chunk takes precedence over the agent's outcome, so it is reported as a
    // length error and not as a broken-off body.
    if (reply.too_long) {
        reply.ok = false;
        reply.error = fmt::format("Ответ длиннее {} байт: {}", r.limit, url);
    } else if (!o.ok && o.body_started && o.status < 400) {
        reply.cut = true;
    }
    return reply;
}

} // namespace

// Ignores whether the primary is marked down; send() uses it to ask if a mirror exists at all.
std::optional<std::string> mirror_url(std::string_view url) {
    auto rules = mirror_rules();
    const MirrorRule *r = first_rule(url, rules);
    if (!r)
        return std::nullopt;
    return r->mirror + std::string(url.substr(r->primary.size()));
}

std::string effective_url(std::string_view url) {
    auto rules = mirror_rules();
    const MirrorRule *r = first_rule(url, rules);
    if (r && is_down(r->primary))
        return r->mirror + std::string(url.substr(r->primary.size()));
    return std::string(url);
}

// Stores the prefix, not the address, so one failed file moves all addresses below that prefix.
// Search and insert share one lock, which keeps the list free of duplicates.
void mark_down(std::string_view url) {
    auto rules = mirror_rules();
    const MirrorRule *r = first_rule(url, rules);
    if (!r)
        return;
    std::lock_guard lk(g_down_mu);
    if (std::find(g_down.begin(), g_down.end(), r->primary) == g_down.end())
        g_down.push_back(r->primary);
}

Reply send(const Request &r) {
    std::vector<std::string> headers;
    for (auto &h : r.headers) {
        if (!header_is_clean(h))
            return Reply{.error = fmt::format("Недопустимый заголовок запроса: {}", r.url),
                         .url = r.url};
        headers.push_back(h.first + ": " + h.second);
    }
    const Encoded body(r.body);
    if (body.type)
        headers.push_back("Content-Type: " + *body.type);

    for (int n = 1;; ++n) {
        const std::string url = r.mirrors ? effective_url(r.url) : r.url;
        // True only while the primary itself is being asked. Once its prefix is marked down, `url`
        // differs from `r.url`, so the fail-over below happens at most once per request.
        const bool mirror_in_reserve = r.mirrors && url == r.url && mirror_url(r.url).has_value();
        std::chrono::milliseconds deadline =
            r.deadline.count() > 0 ? r.deadline : timeouts().request;
        if (mirror_in_reserve && r.mirror_deadline.count() > 0)
            deadline = r.mirror_deadline;
        Reply reply = attempt(r, url, headers, body, deadline);
        // These answers are final: a 404 or an overlong body from the primary neither marks it
        // down nor tries the mirror.
        if (reply.ok || reply.too_long || is_client_error(reply.status))
            return reply;
        if (mirror_in_reserve) {
            mark_down(r.url); // the next attempt goes to the mirror, at once
            // Skips the attempts check, so a request with `attempts` 1 still gets its try at the
            // mirror. The step counts in `n` all the same: with 3 attempts, the primary fails at
            // 1, the mirror at 2, then a 2 s wait precedes the last.
            continue;
        }
        if (n >= r.attempts)
            return reply;
        util::sleep_for(attempt_wait(n));
    }
}

util::Result<Json> get_json(std::string_view url) {
    // One snapshot, so both deadlines come from the same set.
    const Timeouts limits = timeouts();
    Reply reply = send(Request{.url = std::string(url),
                               .headers = {{"Accept", "application/json"}},
                               .deadline = limits.json,
                               .attempts = 3,
                               .mirrors = true,
                               .mirror_deadline = limits.json_with_mirror});
    // Tested before `ok` so that the message carries the status and the address that answered,
    // which may be the mirror.
    if (is_client_error(reply.status))
        return util::err(fmt::format("{}: {}", reply.status, reply.url));
    if (!reply.ok)
        return util::err(reply.error);
    Json doc;
    std::string parse_error;
    if (!util::try_parse(reply.body, doc, &parse_error))
        return util::err(fmt::format("{}: {}", parse_error, reply.url));
    return doc;
}

// Doesn't use the mirror table. The method may reach the server up to three times, as a 5xx or a
// missing answer repeats it with the same body.
util::Result<Json> request_json(std::string_view method, std::string_view url,
                                const std::optional<Header> &header,
                                const std::optional<Json> &body) {
    Request r{.method = std::string(method),
              .url = std::string(url),
              .headers = {{"Accept", "application/json"}},
              .deadline = timeouts().request,
              .attempts = 3};
    if (header)
        r.headers.push_back(*header);
    if (body)
        r.body = Payload{.bytes = util::dump_compact(*body), .type = "application/json"};
    Reply reply = send(r);
    if (is_client_error(reply.status))
        return util::err(fmt::format("{}: {}", reply.status, url));
    if (!reply.ok)
        return util::err(reply.error);
    Json doc;
    std::string parse_error;
    if (!util::try_parse(reply.body, doc, &parse_error))
        return util::err(parse_error);
    return doc;
}

// One attempt without mirrors; a 4xx comes back as the client's error text like any other failure.
util::Result<std::string> get_text(std::string_view url) {
    Reply reply = send(Request{.url = std::string(url), .deadline = timeouts().text});
    if (!reply.ok)
        return util::err(reply.error);
    return util::to_utf8_lossy(reply.body);
}

Timeouts timeouts() {
    std::lock_guard lk(g_timeouts_mu);
    return g_timeouts;
}

void set_timeouts_for_tests(const Timeouts &t) {
    std::lock_guard lk(g_timeouts_mu);
    g_timeouts = t;
}

void reset_mirrors_for_tests() {
    std::lock_guard lk(g_down_mu);
    g_down.clear();
}

} // namespace net
