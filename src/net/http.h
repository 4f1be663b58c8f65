#pragma once
// The shared HTTP client and the JSON/text operations with retries and mirror fail-over.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/result.h"

namespace net {

using Json = util::Json;
using Header = std::pair<std::string, std::string>;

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
};
Timeouts timeouts();
void set_timeouts_for_tests(const Timeouts &t);
// Tests only: forget every prefix marked down.
void reset_mirrors_for_tests();

} // namespace net
