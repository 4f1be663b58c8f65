/*
 * Prints trace lines on standard error with secret values masked. trace builds the complete line
 * first and locks only for the write, so lines from different threads do not mix. mask_secrets
 * scans for string literals instead of parsing the whole text, which lets it handle scripts that
 * merely contain JSON.
 */
#include "main/trace.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/fs.h"
#include "util/json.h"

namespace main {

namespace {

constexpr std::string_view kMask = "\"********\"";

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    return out;
}

bool is_secret_key(std::string_view key) {
    // "accessToken" matches through "token" anywhere in the name; "refresh" must be the whole
    // name, so "refreshRate" stays readable.
    const std::string k = lower(key);
    return k == "curseforgeapikey" || k == "refresh" || k.find("token") != std::string::npos;
}

// The index just past the JSON string literal that opens at `at`, or npos when it never ends.
size_t string_end(std::string_view text, size_t at) {
    for (size_t i = at + 1; i < text.size(); ++i) {
        // Steps over the escaped character, so the \" inside "a\"b" does not end the literal.
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        ++at;
    return at;
}

// The text of a key literal; escapes ("\u0074oken") are read as JSON reads them.
std::string key_text(std::string_view literal) {
    if (literal.find('\\') == std::string_view::npos)
        return std::string(literal.substr(1, literal.size() - 2));
    util::Json parsed;
    return util::try_parse(literal, parsed) && parsed.is_string() ? parsed.get<std::string>()
                                                                  : std::string();
}

} // namespace

bool trace_enabled() {
    // Read once; changing the variable later has no effect in this process.
    static const bool on = platform::env_text("ZELTO_TRACE").value_or("") == "1";
    return on;
}

std::string mask_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    // For {"token":"ab"} the key spans 1 to 8, the colon is at 8 and the value spans 9 to 13:
    // bytes 0 to 8 are copied, the mask is added, and the scan resumes at 13.
    for (size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i)) {
        const size_t end = string_end(text, i);
        if (end == std::string_view::npos)
            break;
        const size_t colon = skip_space(text, end);
        if (colon >= text.size() || text[colon] != ':' ||
            !is_secret_key(key_text(text.substr(i, end - i)))) {
            // Continues after the closing quote, which would otherwise be taken for an opening
            // one.
            i = end;
            continue;
        }
        const size_t value = skip_space(text, colon + 1);
        const size_t value_end = value < text.size() && text[value] == '"' ? string_end(text, value)
                                                                           : std::string_view::npos;
        if (value_end == std::string_view::npos || value_end == value + 2) { // not text, or ""
            // Resumes right after the colon, so members nested in an object or array value are
            // still examined.
            i = colon + 1;
            continue;
        }
        out.append(text.substr(copied, value - copied)).append(kMask);
        copied = i = value_end;
    }
    out.append(text.substr(copied));
    return out;
}

void trace(std::string_view prefix, std::string_view text) {
    if (!trace_enabled())
        return;
    static std::mutex mu;
    std::string line = mask_secrets(text);
    line.insert(0, prefix);
    line.push_back('\n');
    std::lock_guard lk(mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace main
