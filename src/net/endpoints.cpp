/*
 * Supplies the service addresses and swaps the prefix of a URL about to be sent when an override
 * matches. The overrides are read at the first rewrite and kept for later ones. One mutex guards
 * both the map and its loaded flag, and a reload only clears them, leaving the read to the next
 * rewrite.
 */
#include "net/endpoints.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/fs.h"
#include "util/json.h"
#include "util/version.h"

namespace net {

namespace {

// Address prefix → replacement prefix, from the file named by ZELTO_ENDPOINTS.
using Overrides = std::map<std::string, std::string, std::less<>>;

std::mutex g_mu;
bool g_loaded = false;
Overrides g_overrides;

Overrides read_overrides() {
    // An unset variable, an unreadable file or bad JSON leaves this empty, so URLs go out
    // unchanged.
    Overrides out;
    auto file = platform::env_text("ZELTO_ENDPOINTS");
    if (!file || file->empty())
        return out;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return out;
    std::ostringstream ss;
    ss << in.rdbuf();
    util::Json doc;
    if (!util::try_parse(ss.str(), doc) || !doc.is_object())
        return out;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it.value().is_string() && !it.key().empty())
            out[it.key()] = it.value().get<std::string>();
    return out;
}

} // namespace

const Endpoints &endpoints() {
    static const Endpoints e;
    return e;
}

std::string user_agent() {
    return std::string("ZeltoLauncher/") + util::kVersion + " (+https://zelto.su)";
}

std::string rewrite_for_send(std::string_view url) {
    std::lock_guard lk(g_mu);
    if (!g_loaded) {
        g_overrides = read_overrides();
        g_loaded = true;
    }
    // Points into g_overrides, so the lock must be held until the result is built. With keys "x/"
    // and "x/y/", "x/y/z" takes the second and keeps only "z".
    const std::pair<const std::string, std::string> *best = nullptr;
    for (auto &entry : g_overrides)
        if (url.substr(0, entry.first.size()) == entry.first &&
            (!best || entry.first.size() > best->first.size()))
            best = &entry;
    if (!best)
        return std::string(url);
    return best->second + std::string(url.substr(best->first.size()));
}

void reload_endpoints_for_tests() {
    std::lock_guard lk(g_mu);
    g_overrides.clear();
    g_loaded = false;
}

} // namespace net
