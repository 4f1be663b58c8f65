#pragma once
// The one request road of the launcher: every HTTP request of every module goes through send()
// or one of the JSON/text operations built on it (retries, mirror fail-over, body limits).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace net {

using Json = util::Json;
using Header = std::pair<std::string, std::string>;

// Bytes sent as they are, under their Content-Type.
struct Payload {
    std::string bytes;
    std::string type;
};
// Sent application/x-www-form-urlencoded, in this order.
using FormFields = std::vector<std::pair<std::string, std::string>>;
// One part of a multipart/form-data body; libcurl writes the boundary and the part headers.
struct MimePart {
    std::string name;
    std::string data;
    std::string file_name; // makes it a file part
    std::string type;      // its Content-Type; "" for none
};
using Multipart = std::vector<MimePart>;
using Body = std::variant<std::monostate, Payload, FormFields, Multipart>;

// Answer bodies longer than this end the request (a text or JSON answer is never that long).
inline constexpr size_t kBodyLimit = 10485760;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers; // a name or value with CR or LF refuses the request
    Body body;
    // Whole exchange of one attempt; 0 takes timeouts().request.
    std::chrono::milliseconds deadline{0};
    size_t limit = kBodyLimit;
    // An error answer's body is read too (a refusal that explains itself in its body).
    bool error_body = false;
    // A server error (5xx) or no answer is tried again, 1 s, 2 s ... later, up to this many
    // attempts in all; a client error (4xx) never is.
    int attempts = 1;
    // The mirror table applies: a prefix marked down goes to its mirror, and a failed attempt
    // at a primary that has one marks it down and moves on at once, with `mirror_deadline`
    // (when set) for the attempt that still has the mirror in reserve.
    bool mirrors = false;
    std::chrono::milliseconds mirror_deadline{0};
};

struct Reply {
    bool ok = false;       // a complete answer with a status below 400
    long status = 0;       // the final status; 0 when no answer arrived
    std::string body;      // the answer body (an error answer's only with error_body)
    std::string error;     // the client's text when !ok
    bool cut = false;      // the body began and then broke off
    bool too_long = false; // the body passed the limit; `error` says so
    std::string url;       // where the last attempt went (the mirror after a fail-over)
};

Reply send(const Request &request);

std::optional<std::string> mirror_url(std::string_view url);
std::string effective_url(std::string_view url);
void mark_down(std::string_view url);

util::Result<Json> get_json(std::string_view url);
util::Result<Json> request_json(std::string_view method, std::string_view url,
                                const std::optional<Header> &header,
                                const std::optional<Json> &body);
util::Result<std::string> get_text(std::string_view url);

// Time limits of the client. Tests shrink them so deadlines pass in milliseconds.
struct Timeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds read{20000};
    std::chrono::milliseconds json_with_mirror{10000};
    std::chrono::milliseconds json{30000};
    std::chrono::milliseconds request{30000};
    std::chrono::milliseconds text{20000};
    // Every transfer, both ways: less than 1 KiB a second for this long ends it.
    std::chrono::seconds low_speed_time{30};
};
Timeouts timeouts();
void set_timeouts_for_tests(const Timeouts &t);
// Tests only: forget every prefix marked down.
void reset_mirrors_for_tests();

} // namespace net
