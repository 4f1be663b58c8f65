/*
 * Shapes curated and custom pack data into what the pack list shows. summarize_versions reduces
 * each version's file list to its optional groups and, per profile, the names of the mods that
 * profile switches off, using match_name_prefix for the choice. The custom pack functions build on
 * one another: loader_label feeds custom_description, which custom_entry uses when a record has no
 * description. Nothing here fetches or stores.
 */
#include "sources/curated.h"
#include "util/ascii.h"

#include <fmt/format.h>

#include <algorithm>

#include "sources/pack_list.h"
#include "util/utf8.h"

namespace sources {

namespace {

// The result is a view into `path` and must not outlive it. Without a slash the whole text is
// returned; after a trailing slash it is empty.
std::string_view last_segment(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Strips repeated endings, so "a.jar.jar" gives "a". The test is case-sensitive: "a.JAR" stays as
// it is.
std::string without_jar(std::string_view name) {
    constexpr std::string_view kJar = ".jar";
    while (name.size() >= kJar.size() && name.substr(name.size() - kJar.size()) == kJar)
        name.remove_suffix(kJar.size());
    return std::string(name);
}

std::vector<std::string> file_paths(const Json &version) {
    std::vector<std::string> paths;
    for (const Json &file : util::list(version, "files"))
        paths.push_back(stringify_value(util::member(file, "path")));
    return paths;
}

// Each group appears once, in the order of first appearance: files marked "map", "shaders", "map"
// give ["map","shaders"].
Json optional_groups(const Json &version) {
    Json groups = Json::array();
    for (const Json &file : util::list(version, "files")) {
        const Json &group = util::member(file, "optional");
        if (group.is_string() && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    return groups;
}

// A profile keeps its keys and gains `mods`: the names of the files its `off` list matches.
Json profile_summary(const Json &profile, const std::vector<std::string> &paths) {
    if (!profile.is_object())
        return profile;
    // Matching ignores ASCII case but the listed name keeps its own: `off` ["sodium"] and
    // "mods/Sodium-0.5.jar" give "Sodium-0.5".
    Json mods = Json::array();
    const Json &off = util::member(profile, "off");
    for (const std::string &path : paths)
        if (match_name_prefix(off, path))
            mods.push_back(without_jar(last_segment(path)));
    Json out = profile;
    out["mods"] = std::move(mods);
    return out;
}

// Null means the version has no profiles object, which stays distinct from an empty one.
Json profiles_summary(const Json &version, const std::vector<std::string> &paths) {
    const Json &profiles = util::member(version, "profiles");
    if (!profiles.is_object())
        return nullptr;
    Json out = Json::object();
    for (auto it = profiles.begin(); it != profiles.end(); ++it)
        out[it.key()] = profile_summary(it.value(), paths);
    return out;
}

} // namespace

// Searching backwards from position 0 can match only at the start, which makes this a prefix test:
// "sodium" matches "mods/Sodium-0.5.jar" but not "mods/reeses-sodium.jar".
bool match_name_prefix(const Json &off, std::string_view path) {
    if (!off.is_array())
        return false;
    const std::string name = util::ascii_lower(last_segment(path));
    for (const Json &prefix : off)
        if (prefix.is_string() && name.rfind(util::ascii_lower(prefix.get<std::string>()), 0) == 0)
            return true;
    return false;
}

Json summarize_versions(const Json &versions) {
    Json out = Json::array();
    if (!versions.is_array())
        return out;
    for (const Json &v : versions) {
        // Collected once per version, since each profile is tested against the same paths.
        const std::vector<std::string> paths = file_paths(v);
        out.push_back(Json{{"version", util::member(v, "version")},
                           {"date", util::member(v, "date")},
                           {"changelog", util::member(v, "changelog")},
                           {"optional", optional_groups(v)},
                           {"profiles", profiles_summary(v, paths)}});
    }
    return out;
}

std::string loader_label(const Json &loader) {
    const std::string type = stringify_value(util::member(loader, "type"));
    if (type.empty() || type == "vanilla")
        return "без модов";
    std::string name = type;
    if (type == "forge")
        name = "Forge";
    else if (type == "neoforge")
        name = "NeoForge";
    else if (type == "fabric")
        name = "Fabric";
    else if (type == "quilt")
        name = "Quilt";
    // Trimming removes the space left over when the version is empty: "Forge " becomes "Forge".
    return util::trim(name + " " + stringify_value(util::member(loader, "version")));
}

std::string custom_description(const Json &record) {
    return fmt::format("Своя сборка · Minecraft {} · {}",
                       stringify_value(util::member(record, "minecraft")),
                       loader_label(util::member(record, "loader")));
}

// Source, group and versions replace whatever the record held, while a non-empty description of
// its own is kept. The single version "custom" gives the entry something to list.
Json custom_entry(const Json &record) {
    Json entry = record;
    const Json &description = util::member(record, "description");
    if (!description.is_string() || description.get<std::string>().empty())
        entry["description"] = custom_description(record);
    entry["source"] = "custom";
    entry["group"] = "custom";
    entry["versions"] = Json::array({Json{{"version", "custom"}}});
    return entry;
}

// Shaped like a pack with no versions, so the failure can sit in the list beside real packs.
Json curated_error_entry(std::string_view fetch_error) {
    return Json{{"id", "__zelto_error"},
                {"name", "Сборки Zelto"},
                {"group", "zelto"},
                {"versions", Json::array()},
                {"error", fmt::format("Не удалось загрузить список: {}", fetch_error)}};
}

} // namespace sources
