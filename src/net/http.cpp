#include "net/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "net/agent.h"
#include "net/endpoints.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace net {

namespace {

struct MirrorRule {
    const std::string &primary;
    const std::string &mirror;
};

std::array<MirrorRule, 2> mirror_rules() {
    const Endpoints &e = endpoints();
    return {MirrorRule{e.makers_site, e.makers_site_mirror},
            MirrorRule{e.file_host, e.file_host_mirror}};
}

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

constexpr size_t kTextLimit = 10485760;

struct Fetched {
    Outcome outcome;
    std::string body;
};

Fetched fetch(std::string_view method, std::string_view url, std::vector<std::string> headers,
              const std::string *body, std::chrono::milliseconds deadline) {
    Fetched f;
    Transfer t{.method = method,
               .url = url,
               .headers = std::move(headers),
               .body = body,
               .deadline = deadline,
               .on_data = [&f](std::string_view chunk) {
                   f.body.append(chunk);
                   return true;
               }};
    f.outcome = HttpAgent::instance().perform(t);
    return f;
}

bool is_client_error(long status) {
    return status >= 400 && status <= 499;
}

std::chrono::seconds attempt_wait(int attempt) {
    return std::chrono::seconds(attempt);
}

// CR or LF in a header would let a value smuggle in headers of its own.
bool header_is_clean(const Header &h) {
    auto bad = [](const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; };
    return !h.first.empty() && !bad(h.first) && !bad(h.second) &&
           h.first.find(':') == std::string::npos;
}

} // namespace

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

void mark_down(std::string_view url) {
    auto rules = mirror_rules();
    const MirrorRule *r = first_rule(url, rules);
    if (!r)
        return;
    std::lock_guard lk(g_down_mu);
    if (std::find(g_down.begin(), g_down.end(), r->primary) == g_down.end())
        g_down.push_back(r->primary);
}

util::Result<Json> get_json(std::string_view url) {
    for (int attempt = 1;; ++attempt) {
        const std::string eff = effective_url(url);
        const bool has_mirror = eff == url && mirror_url(url).has_value();
        const Timeouts limits = timeouts();
        Fetched f = fetch("GET", eff, {"Accept: application/json"}, nullptr,
                          has_mirror ? limits.json_with_mirror : limits.json);
        if (f.outcome.ok) {
            Json doc;
            std::string parse_error;
            if (!util::try_parse(f.body, doc, &parse_error))
                return util::err(fmt::format("{}: {}", parse_error, eff));
            return doc;
        }
        if (is_client_error(f.outcome.status))
            return util::err(fmt::format("{}: {}", f.outcome.status, eff));
        if (has_mirror) {
            mark_down(url); // the next attempt goes to the mirror, at once
            continue;
        }
        if (attempt >= 3)
            return util::err(f.outcome.error);
        util::sleep_for(attempt_wait(attempt));
    }
}

util::Result<Json> request_json(std::string_view method, std::string_view url,
                                const std::optional<Header> &header,
                                const std::optional<Json> &body) {
    std::vector<std::string> headers{"Accept: application/json"};
    if (header) {
        if (!header_is_clean(*header))
            return util::err(fmt::format("Недопустимый заголовок запроса: {}", url));
        headers.push_back(header->first + ": " + header->second);
    }
    std::optional<std::string> payload;
    if (body) {
        payload = util::dump_compact(*body);
        headers.push_back("Content-Type: application/json");
    }
    for (int attempt = 1;; ++attempt) {
        Fetched f = fetch(method, url, headers, payload ? &*payload : nullptr, timeouts().request);
        if (f.outcome.ok) {
            Json doc;
            std::string parse_error;
            if (!util::try_parse(f.body, doc, &parse_error))
                return util::err(parse_error);
            return doc;
        }
        if (is_client_error(f.outcome.status))
            return util::err(fmt::format("{}: {}", f.outcome.status, url));
        if (attempt >= 3)
            return util::err(f.outcome.error);
        util::sleep_for(attempt_wait(attempt));
    }
}

util::Result<std::string> get_text(std::string_view url) {
    std::string body;
    bool too_long = false;
    Transfer t;
    t.url = url;
    t.deadline = timeouts().text;
    t.on_data = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kTextLimit) {
            too_long = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    Outcome o = HttpAgent::instance().perform(t);
    if (too_long)
        return util::err(fmt::format("Ответ длиннее {} байт: {}", kTextLimit, url));
    if (!o.ok)
        return util::err(o.error);
    return util::to_utf8_lossy(body);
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
