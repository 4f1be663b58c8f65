/*
 * Answers which Minecraft releases exist and which version of a mod loader fits one of them. The
 * release list is fetched once and then served from memory, while a loader version is asked for
 * anew on each call. pick_loader_version chooses the service by loader name: Fabric and Quilt
 * share one reader, Forge and NeoForge have their own. A failed request and a loader with nothing
 * for that Minecraft version both come back as an error.
 */
#include "sources/versions.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"

namespace sources {

namespace {

// Filled by the first successful fetch and kept for the rest of the process; the lock is
// never held across the request.
std::mutex g_mc_mu;
std::optional<Json> g_mc_versions;

// Gives at least one piece, even for "", which neoforge_prefix relies on when it reads pieces[0].
// Empty pieces are kept: "1." gives "1" and "".
std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        pieces.emplace_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return pieces;
        start = dot + 1;
    }
}

// Only an explicit false makes an entry unstable. Where the field is missing, every entry counts
// as stable and the first one is chosen.
bool counts_as_stable(const Json &entry) {
    const Json &stable = util::member(util::member(entry, "loader"), "stable");
    return !(stable.is_boolean() && !stable.get<bool>());
}

util::Result<std::string> meta_loader_version(const std::string &base, const char *name,
                                              std::string_view mc) {
    auto answer = net::get_json(base + "/versions/loader/" + api::percent_encode(mc));
    if (!answer)
        return util::propagate(answer);
    // An empty array means the loader has no build for this Minecraft version; the test also
    // guards front() below.
    if (!answer->is_array() || answer->empty())
        return util::err(fmt::format("{} нет для Minecraft {}", name, mc));
    // The first entry stands unless a stable one is found, so a Minecraft version with only
    // unstable loaders still gets one.
    const Json *chosen = &answer->front();
    for (const Json &entry : *answer)
        if (counts_as_stable(entry)) {
            chosen = &entry;
            break;
        }
    return stringify_value(util::member(util::member(*chosen, "loader"), "version"));
}

util::Result<std::string> forge_version(std::string_view mc) {
    auto answer = net::get_json(net::endpoints().forge_files +
                                "/net/minecraftforge/forge/promotions_slim.json");
    if (!answer)
        return util::propagate(answer);
    const Json &promos = util::member(*answer, "promos");
    // The order sets the preference: for 1.20.1 the key "1.20.1-recommended" is tried first, and
    // "1.20.1-latest" only when that is not a string.
    for (const char *kind : {"recommended", "latest"}) {
        const Json &version = util::member(promos, fmt::format("{}-{}", mc, kind));
        if (version.is_string())
            return version.get<std::string>();
    }
    return util::err(fmt::format("Forge нет для Minecraft {}", mc));
}

util::Result<std::string> neoforge_version(std::string_view mc) {
    const std::string prefix = neoforge_prefix(mc);
    auto answer = net::get_json(net::endpoints().neoforge_maven +
                                "/api/maven/versions/releases/net/neoforged/neoforge");
    if (!answer)
        return util::propagate(answer);
    auto version = pick_neoforge_version(util::member(*answer, "versions"), prefix);
    if (!version)
        return util::err(fmt::format("NeoForge нет для Minecraft {}", mc));
    return *version;
}

} // namespace

util::Result<Json> list_minecraft_versions() {
    {
        std::lock_guard lk(g_mc_mu);
        if (g_mc_versions)
            return *g_mc_versions;
    }
    // Runs without the lock, so two first callers may both fetch; the later result replaces the
    // earlier. An error returns before anything is stored, and the next call tries again.
    auto answer = net::get_json(net::endpoints().modrinth_api + "/tag/game_version");
    if (!answer)
        return util::propagate(answer);
    Json list = Json::array();
    if (answer->is_array())
        for (const Json &entry : *answer)
            if (is_release_version(entry))
                list.push_back(util::member(entry, "version"));
    std::lock_guard lk(g_mc_mu);
    g_mc_versions = list;
    return list;
}

util::Result<std::string> pick_loader_version(std::string_view loader, std::string_view mc) {
    // Vanilla needs no loader, so the empty string here is a success and no request is made.
    if (loader == "vanilla")
        return std::string();
    if (loader == "fabric")
        return meta_loader_version(net::endpoints().fabric_meta + "/v2", "Fabric", mc);
    if (loader == "quilt")
        return meta_loader_version(net::endpoints().quilt_meta + "/v3", "Quilt", mc);
    if (loader == "forge")
        return forge_version(mc);
    if (loader == "neoforge")
        return neoforge_version(mc);
    return util::err(fmt::format("Неизвестный загрузчик: {}", loader));
}

bool is_release_version(const Json &entry) {
    return util::member(entry, "version_type") == "release";
}

// Each match replaces the one before, so the last in the list's order wins; versions are not
// compared by number. With prefix "20.4." the list "20.4.1", "20.4.5", "20.4.80-beta" gives
// "20.4.5".
std::optional<std::string> pick_neoforge_version(const Json &versions, std::string_view prefix) {
    std::optional<std::string> candidate;
    if (!versions.is_array())
        return candidate;
    for (const Json &v : versions) {
        const std::string text = stringify_value(v);
        if (text.rfind(prefix, 0) == 0 && text.find("beta") == std::string::npos &&
            text.find("alpha") == std::string::npos)
            candidate = text;
    }
    return candidate;
}

// NeoForge versions drop the leading "1." of Minecraft: 1.20.4 gives "20.4." and 1.21 gives
// "21.0.". Without a leading 1 all parts stay, so 26.1 gives "26.1.0.". The final dot matters:
// "21.1" alone would also match 21.10 builds.
std::string neoforge_prefix(std::string_view mc) {
    const std::vector<std::string> pieces = split_dots(mc);
    const std::string a = pieces.size() > 1 ? pieces[1] : "0";
    const std::string b = pieces.size() > 2 ? pieces[2] : "0";
    if (pieces[0] == "1")
        return fmt::format("{}.{}.", a, b);
    return fmt::format("{}.{}.{}.", pieces[0], a, b);
}

namespace testing {
// The next call of list_minecraft_versions then makes its request again.
void reset_version_cache() {
    std::lock_guard lk(g_mc_mu);
    g_mc_versions.reset();
}
} // namespace testing

} // namespace sources
