/*
 * Describes a pack for the list by turning its stored record into a display entry with name,
 * pictures, game version, loader and versions. resolve_pack_entry picks the road by source: two
 * parallel requests to Modrinth or CurseForge, or a look into the index of an archive on disk. A
 * failure on any road becomes an error entry built from the record, so one unreachable pack still
 * shows up in the list. The loader readers and request_curseforge are shared with the code that
 * reads pack archives into manifests.
 */
#include "sources/catalog.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "packs/tool.h"
#include "sources/pack_list.h"
#include "sources/side_by_side.h"
#include "store/store.h"

namespace sources {

namespace {

namespace fs = std::filesystem;
using Fetched = util::Result<Json>;

constexpr const char *kArchiveGoneText = "Файл сборки удалён из кэша — добавьте сборку заново";
constexpr const char *kArchiveDamagedText = packs::kDamagedPackText;

// Gives a failure outside the request itself the same shape as a failed request, so the callers of
// fetch_both have one kind of error to check.
Fetched thread_failed(const std::string &what) {
    return util::err(fmt::format("Не удалось выполнить запрос: {}", what));
}

// Both requests run to the end, side by side: the second on a thread of its own, the first on
// the calling thread, which would otherwise only wait. The first one's failure is reported.
std::pair<Fetched, Fetched> fetch_both(std::function<Fetched()> first,
                                       std::function<Fetched()> second) {
    // Creating b before running the first request is what makes the two overlap. Its result is
    // taken before returning, which matters because the lambdas hold the caller's id by reference.
    SideBySide<Fetched> b(std::move(second), thread_failed);
    Fetched ra = run_guarded<Fetched>(first, thread_failed);
    Fetched rb = b.take();
    return {std::move(ra), std::move(rb)};
}

// Returns a reference into v, or to a static null when the list is empty, so v has to outlive the
// result. The static is there because a reference to a local null would dangle.
const Json &first_of(const Json &v, std::string_view key) {
    const Json &items = util::list(v, key);
    static const Json kNull;
    return items.empty() ? kNull : items.front();
}

// Any text in the record wins, even an empty one; a missing, null or non-text value gives the
// fallback.
Json record_string_or(const Json &record, std::string_view key, const Json &fallback) {
    const Json &own = util::member(record, key);
    return own.is_string() ? own : fallback;
}

// The first picture flagged as featured wins, then simply the first one; an empty gallery gives
// null.
Json modrinth_banner(const Json &project) {
    const Json &gallery = util::list(project, "gallery");
    for (const Json &picture : gallery)
        if (util::flag(picture, "featured"))
            return util::member(picture, "url");
    return gallery.empty() ? Json() : util::member(gallery.front(), "url");
}

std::string modrinth_page(const Json &project) {
    return net::endpoints().modrinth_site + "/modpack/" +
           api::percent_encode(stringify_value(util::member(project, "slug")));
}

// Builds the entry from the project and its version list, both of which are needed. When both
// requests fail, the project's error is the one shown.
Json modrinth_entry(const Json &record, const std::string &mid) {
    auto [project, versions] = fetch_both([&mid] { return fetch_modrinth_project(mid); },
                                          [&mid] { return fetch_modrinth_versions(mid); });
    if (!project)
        return pack_error_entry(record, "modrinth", project.error());
    if (!versions)
        return pack_error_entry(record, "modrinth", versions.error());

    // The first version of the answer counts as the latest, and its loader and game version stand
    // for the whole pack. The conditional yields a copy whose life this reference extends; with no
    // versions it is null, and so are the fields read from it.
    const Json &latest = versions->is_array() && !versions->empty() ? versions->front() : Json();
    const Json &first_loader = first_of(latest, "loaders");
    // Keeps the order of the answer, and versionId beside each version name identifies the exact
    // version.
    Json list = Json::array();
    if (versions->is_array())
        for (const Json &v : *versions)
            list.push_back(Json{{"version", util::member(v, "version_number")},
                                {"versionId", util::member(v, "id")},
                                {"date", util::member(v, "date_published")},
                                {"changelog", util::member(v, "changelog")}});
    return Json{
        {"id", util::member(record, "id")},
        {"source", "modrinth"},
        {"modrinthId", mid},
        {"name", util::member(*project, "title")},
        {"description", util::member(*project, "description")},
        {"icon", util::member(*project, "icon_url")},
        {"banner", modrinth_banner(*project)},
        {"minecraft", first_of(latest, "game_versions")},
        {"loader",
         first_loader.is_string() ? Json{{"type", first_loader}, {"version", ""}} : Json()},
        {"links", Json{{"modrinth", modrinth_page(*project)}}},
        {"versions", std::move(list)},
    };
}

// The loader named by a file's game versions, "" when it names none.
std::string curseforge_loader_name(const Json &file) {
    // The list mixes game versions and loader names, and the first exact match in list order
    // decides. For example, ["1.20.1", "Forge", "NeoForge"] gives "forge". The comparison is
    // case-sensitive, and the result uses the same lower-case type names as read_mrpack_loader.
    for (const Json &v : util::list(file, "gameVersions")) {
        const std::string text = util::str(v);
        if (text == "NeoForge")
            return "neoforge";
        if (text == "Fabric")
            return "fabric";
        if (text == "Forge")
            return "forge";
        if (text == "Quilt")
            return "quilt";
    }
    return "";
}

// Picks the first text that starts with a digit, which skips loader names in the same list:
// ["Forge", "1.20.1"] gives "1.20.1". The emptiness test has to come before the look at the first
// character. Without a match the result is null.
Json curseforge_minecraft(const Json &file) {
    for (const Json &v : util::list(file, "gameVersions"))
        if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>()[0] >= '0' &&
            v.get<std::string>()[0] <= '9')
            return v;
    return nullptr;
}

// `source` names the record in an error entry: any source but Modrinth's and a file's is looked
// up on CurseForge, and the player knows the record by its own source text.
Json curseforge_entry(const Json &record, std::string_view source) {
    // The text form goes into the request paths, while the finished entry carries the record's
    // curseforgeId unchanged.
    const std::string cid = stringify_value(util::member(record, "curseforgeId"));
    auto [project_answer, files_answer] =
        fetch_both([&cid] { return fetch_curseforge_project(cid); },
                   [&cid] { return fetch_curseforge_files(cid); });
    const std::string_view shown = source.empty() ? "curseforge" : source;
    if (!project_answer)
        return pack_error_entry(record, shown, project_answer.error());
    if (!files_answer)
        return pack_error_entry(record, shown, files_answer.error());

    // CurseForge wraps its answers in a "data" member, unlike Modrinth, whose project is the
    // top-level object.
    const Json &project = util::member(*project_answer, "data");
    // Server packs are dropped before the first file is chosen, because that file supplies the
    // loader and game version shown for the pack.
    Json files = Json::array();
    for (const Json &f : util::list(*files_answer, "data"))
        if (!util::flag(f, "isServerPack"))
            files.push_back(f);
    const Json &first = files.empty() ? Json() : files.front();
    const std::string loader_name = curseforge_loader_name(first);

    // A loader object in the record goes first, and only without one is the loader guessed from
    // the file's gameVersions, where it has a name but no version. If neither names one, loader
    // stays null.
    Json loader;
    if (util::member(record, "loader").is_object())
        loader = util::member(record, "loader");
    else if (!loader_name.empty())
        loader = Json{{"type", loader_name}, {"version", ""}};

    const Json &logo_url = util::member(util::member(project, "logo"), "thumbnailUrl");
    const Json &shot_url = util::member(first_of(project, "screenshots"), "url");
    Json versions = Json::array();
    for (const Json &f : files)
        versions.push_back(Json{{"version", util::member(f, "displayName")},
                                {"fileId", util::member(f, "id")},
                                {"date", util::member(f, "fileDate")}});
    // A record without its own id gets one from the project number: 123 gives "cf-123", the same
    // form import_online_pack stores.
    const Json &own_id = util::member(record, "id");
    return Json{
        {"id", own_id.is_string() ? own_id : Json(fmt::format("cf-{}", cid))},
        {"source", "curseforge"},
        {"curseforgeId", util::member(record, "curseforgeId")},
        {"name", record_string_or(record, "name", stringify_value(util::member(project, "name")))},
        {"description", record_string_or(record, "description",
                                         stringify_value(util::member(project, "summary")))},
        {"icon", record_string_or(record, "icon", logo_url.is_string() ? logo_url : Json())},
        {"banner", record_string_or(record, "banner", shot_url.is_string() ? shot_url : Json())},
        {"author", util::member(first_of(project, "authors"), "name")},
        {"minecraft", curseforge_minecraft(first)},
        {"loader", std::move(loader)},
        {"links", Json{{"curseforge", util::member(util::member(project, "links"), "websiteUrl")}}},
        {"versions", std::move(versions)},
    };
}

// Reads only the small index member on each listing; the name and version come from the record, as
// they were stored at import.
Json archive_entry(const Json &record) {
    const fs::path path = stringify_value(util::member(record, "file"));
    std::error_code ec;
    // This follows links, while the existence test below looks at the path itself. A link whose
    // target is gone therefore exists but is no regular file, and is reported as damaged rather
    // than removed from the cache. The error_code overloads keep a file system error from throwing
    // out of the listing.
    const auto status = fs::status(path, ec);
    if (!fs::exists(fs::symlink_status(path, ec)))
        return pack_error_entry(record, "file", kArchiveGoneText);
    // Only a regular file goes to the archive tool: a FIFO or a device would hold it forever.
    if (!fs::is_regular_file(status))
        return pack_error_entry(record, "file", kArchiveDamagedText);

    // Any format other than "mrpack" is read as a CurseForge zip, matching the extension
    // import_pack_archive gives the copy.
    const bool mrpack = util::member(record, "format") == "mrpack";
    const auto text =
        packs::tar_read_member(path, mrpack ? "modrinth.index.json" : "manifest.json");
    if (!text)
        return pack_error_entry(record, "file", kArchiveDamagedText);
    Json index;
    std::string parse_error;
    if (!util::try_parse(*text, index, &parse_error))
        return pack_error_entry(record, "file", parse_error);

    // The two formats keep these in different places: Modrinth has both under "dependencies",
    // CurseForge has both under "minecraft".
    Json minecraft, loader;
    if (mrpack) {
        minecraft = util::member(util::member(index, "dependencies"), "minecraft");
        loader = read_mrpack_loader(util::member(index, "dependencies"));
    } else {
        minecraft = util::member(util::member(index, "minecraft"), "version");
        loader = read_curseforge_loader(index);
    }
    // An archive holds exactly one version, so the list has a single element taken from the
    // record.
    return Json{
        {"id", util::member(record, "id")},
        {"source", "file"},
        {"format", util::member(record, "format")},
        {"file", util::member(record, "file")},
        {"name", util::member(record, "name")},
        {"description",
         fmt::format("Сборка из файла {}", mrpack ? "Modrinth (.mrpack)" : "CurseForge (.zip)")},
        {"minecraft", std::move(minecraft)},
        {"loader", std::move(loader)},
        {"versions", Json::array({Json{{"version", util::member(record, "version")}}})},
    };
}

} // namespace

Json resolve_pack_entry(const Json &record, std::string_view source) {
    if (source == "modrinth")
        return modrinth_entry(record, stringify_value(util::member(record, "modrinthId")));
    if (source == "file")
        return archive_entry(record);
    // The source text is passed on because error entries show it, even though the lookup itself
    // goes to CurseForge.
    return curseforge_entry(record, source);
}

// Starts from a copy of the record so that the id and other known fields survive in the list. A
// record that is not an object starts from an empty one, since setting keys on other value types
// would throw.
Json pack_error_entry(const Json &record, std::string_view source, std::string_view message) {
    Json entry = record.is_object() ? record : Json::object();
    if (util::member(record, "name").is_null()) {
        // A nameless pack is named by source and number: source "curseforge" with curseforgeId 123
        // gives "curseforge #123". The Modrinth id is used only when curseforgeId is null.
        const Json &cid = util::member(record, "curseforgeId");
        const Json &number = cid.is_null() ? util::member(record, "modrinthId") : cid;
        entry["name"] = fmt::format("{} #{}", source, stringify_value(number));
    }
    entry["source"] = source;
    entry["versions"] = Json::array();
    entry["error"] = message;
    return entry;
}

util::Result<Json> request_curseforge(std::string_view method, std::string_view path,
                                      const std::optional<Json> &body) {
    // Read from the settings on each call, so a newly entered key works from the next request on.
    const std::string key = stringify_value(util::member(store::settings(), "curseforgeApiKey"));
    if (key.empty())
        return util::err(kCurseforgeKeyText);
    return net::request_json(method, net::endpoints().curseforge_api + std::string(path),
                             net::Header{"x-api-key", key}, body);
}

Json read_mrpack_loader(const Json &dependencies) {
    // Pairs the key used in the index with the loader type used by the program. The order decides
    // when several keys are present, since the first one with a text version wins.
    static const std::pair<const char *, const char *> kKeys[] = {
        {"forge", "forge"},
        {"neoforge", "neoforge"},
        {"fabric-loader", "fabric"},
        {"quilt-loader", "quilt"},
    };
    // For example, {"minecraft": "1.20.1", "fabric-loader": "0.15.0"} gives type "fabric" and
    // version "0.15.0". The minecraft key is not in the table, so a pack with nothing else is
    // vanilla.
    for (const auto &[key, type] : kKeys) {
        const Json &version = util::member(dependencies, key);
        if (version.is_string())
            return Json{{"type", type}, {"version", version}};
    }
    return Json{{"type", "vanilla"}, {"version", ""}};
}

Json read_curseforge_loader(const Json &manifest) {
    const Json &loaders = util::list(util::member(manifest, "minecraft"), "modLoaders");
    std::string id = "vanilla";
    if (!loaders.empty()) {
        // Starts at the first loader, so a list in which none is flagged primary still yields one.
        const Json *chosen = &loaders.front();
        for (const Json &l : loaders)
            if (util::flag(l, "primary")) {
                chosen = &l;
                break;
            }
        id = stringify_value(util::member(*chosen, "id"));
    }
    // Split at the first dash only, so that dashes inside the version survive:
    // "neoforge-21.0.1-beta" gives "neoforge" and "21.0.1-beta". An id without a dash, including
    // the "vanilla" default, becomes the type with an empty version.
    const size_t dash = id.find('-');
    if (dash == std::string::npos)
        return Json{{"type", id}, {"version", ""}};
    return Json{{"type", id.substr(0, dash)}, {"version", id.substr(dash + 1)}};
}

util::Result<Json> fetch_modrinth_project(std::string_view id) {
    return net::get_json(net::endpoints().modrinth_api + "/project/" + api::percent_encode(id));
}

util::Result<Json> fetch_modrinth_versions(std::string_view id) {
    return net::get_json(net::endpoints().modrinth_api + "/project/" + api::percent_encode(id) +
                         "/version");
}

// Goes through request_curseforge, so without a key it fails at once with the key text.
util::Result<Json> fetch_curseforge_project(std::string_view id) {
    return request_curseforge("GET", "/mods/" + api::percent_encode(id));
}

util::Result<Json> fetch_curseforge_files(std::string_view id) {
    // Asks for a single page of at most 50 files. curseforge_entry filters server packs out
    // afterwards, so fewer versions than that may be listed.
    return request_curseforge("GET", "/mods/" + api::percent_encode(id) + "/files?pageSize=50");
}

} // namespace sources
