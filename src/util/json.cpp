/*
 * Reads JSON values without throwing on a wrong type, writes them as text and parses outside text.
 * The keyed readers go through member(), which falls back to a shared null, and then test the type
 * before taking the value. Parsing first measures the nesting on the raw text, so a document that
 * is too deep never reaches the parser.
 */
#include "util/json.h"

#include <algorithm>

#include <fmt/format.h>

namespace util {

namespace {
// Static, because the readers return references that must outlive the call.
const Json &null_json() {
    static const Json n;
    return n;
}
const Json &empty_list() {
    static const Json l = Json::array();
    return l;
}
} // namespace

// The reference points into `v` or at the shared null, so it must not outlive `v`.
const Json &member(const Json &v, std::string_view key) {
    if (!v.is_object())
        return null_json();
    auto it = v.find(key);
    return it == v.end() ? null_json() : *it;
}

std::string str(const Json &v) {
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string str(const Json &v, std::string_view key) {
    return str(member(v, key));
}

// A fraction is cut toward zero: 2.9 reads as 2, -2.9 as -2. The text "5" reads as 0.
int64_t num(const Json &v, std::string_view key) {
    const Json &m = member(v, key);
    if (m.is_number_integer())
        return m.get<int64_t>();
    if (m.is_number_float())
        return static_cast<int64_t>(m.get<double>());
    return 0;
}

bool flag(const Json &v, std::string_view key) {
    const Json &m = member(v, key);
    return m.is_boolean() && m.get<bool>();
}

const Json &list(const Json &v, std::string_view key) {
    const Json &m = member(v, key);
    return m.is_array() ? m : empty_list();
}

bool is_object_with(const Json &v, std::string_view key) {
    return v.is_object() && v.contains(key);
}

std::string dump_compact(const Json &v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json &v) {
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {
// Deepest nesting of arrays and objects in the text, strings skipped. Writing, copying and
// comparing a value recurse once per level, so outside JSON is refused past a sane depth.
size_t nesting_depth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash skips the next character, so an escaped quote does not end the string and
        // brackets inside it are not counted.
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // For [{"a":[]}] the depth goes 1, 2, 3, and 3 is kept.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned count
            // below zero.
            --depth;
        }
    }
    return deepest;
}
} // namespace

bool try_parse(std::string_view text, Json &out, std::string *error) {
    if (nesting_depth(text) > kMaxJsonDepth) {
        out = Json();
        if (error)
            *error = fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
        return false;
    }
    try {
        out = Json::parse(text.begin(), text.end());
        return true;
    } catch (const Json::exception &e) {
        out = Json();
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace util
