/*
 * Searches one of two mod catalogues and brings both answers into one item shape, so the caller
 * need not know which was asked. search_packs gathers the arguments and the ids of imported packs
 * into a Query, then hands it to the function of the chosen catalogue. That function builds the
 * address, makes the request and turns each hit into an item. An item counts as added when its id,
 * with "mr-" or "cf-" in front, is among the imported ids.
 */
#include "sources/search.h"
#include "sources/archives.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/catalog.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/utf8.h"

namespace sources {

namespace {

// Sent in the request and also reported to the caller, so both sides step through the results by
// the same amount.
constexpr int kPageSize = 20;
// CurseForge serves no result beyond index 10000.
constexpr int64_t kCurseforgeTotalCap = 9980;

struct Query {
    std::string text;
    uint64_t offset = 0;
    std::string mc;
    std::vector<std::string> imported_ids;
};

bool contains(const std::vector<std::string> &list, const std::string &value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Copied under the store lock in one go, so the lock is not held during the request and each hit
// is compared with the same set.
std::vector<std::string> imported_ids() {
    std::vector<std::string> ids;
    auto guard = store::lock();
    for (const Json &record : util::list(guard.doc(), "importedPacks"))
        ids.push_back(stringify_value(util::member(record, "id")));
    return ids;
}

// `total` is any JSON value: the CurseForge way passes a number it has capped, the Modrinth way
// passes the catalogue's field on unchanged.
Json page(Json total, Json items) {
    return Json{{"total", std::move(total)}, {"pageSize", kPageSize}, {"items", std::move(items)}};
}

// Walks from the end of the hit's list and keeps up to three plain versions, last one first. From
// "1.19", "24w10a", "1.20", "1.20.1" it gives "1.20.1", "1.20", "1.19"; the snapshot fails
// is_numeric_version and does not use up a place.
Json modrinth_versions(const Json &hit) {
    Json out = Json::array();
    const Json &versions = util::list(hit, "versions");
    for (auto it = versions.rbegin(); it != versions.rend() && out.size() < 3; ++it)
        if (is_numeric_version(*it))
            out.push_back(*it);
    return out;
}

// The categories mix loaders with other tags, so only the four known loader names are let through.
Json modrinth_loaders(const Json &hit) {
    Json out = Json::array();
    for (const Json &c : util::list(hit, "categories")) {
        const std::string name = stringify_value(c);
        if (name == "forge" || name == "neoforge" || name == "fabric" || name == "quilt")
            out.push_back(name);
    }
    return out;
}

util::Result<Json> search_modrinth(const Query &q) {
    // Modrinth joins the outer array with AND. For Minecraft 1.20.1 the facets are
    // [["project_type:modpack"],["versions:1.20.1"]], percent-encoded below because brackets and
    // quotes cannot stand in an address.
    Json facets = Json::array({Json::array({"project_type:modpack"})});
    if (!q.mc.empty())
        facets.push_back(Json::array({fmt::format("versions:{}", q.mc)}));
    // With no search text there is nothing to be relevant to, so the most downloaded packs come
    // first.
    const std::string url = fmt::format("{}/search?query={}&facets={}&limit={}&offset={}&index={}",
                                        net::endpoints().modrinth_api, api::percent_encode(q.text),
                                        api::percent_encode(util::dump_compact(facets)), kPageSize,
                                        q.offset, q.text.empty() ? "downloads" : "relevance");
    auto answer = net::get_json(url);
    if (!answer)
        return util::propagate(answer);
    Json items = Json::array();
    for (const Json &h : util::list(*answer, "hits")) {
        const std::string id = stringify_value(util::member(h, "project_id"));
        items.push_back(Json{
            {"id", util::member(h, "project_id")},
            {"name", util::member(h, "title")},
            {"summary", util::member(h, "description")},
            {"icon", util::member(h, "icon_url")},
            {"author", util::member(h, "author")},
            {"downloads", util::member(h, "downloads")},
            {"url", net::endpoints().modrinth_site + "/modpack/" +
                        api::percent_encode(stringify_value(util::member(h, "slug")))},
            {"versions", modrinth_versions(h)},
            {"loaders", modrinth_loaders(h)},
            {"added", contains(q.imported_ids, "mr-" + id)},
        });
    }
    return page(util::member(*answer, "total_hits"), std::move(items));
}

// Null for a number without a loader name here and for anything that is not a non-negative
// integer; the caller then adds no loader.
const char *curseforge_loader(const Json &number) {
    if (!number.is_number_integer() || number.get<int64_t>() < 0)
        return nullptr;
    switch (number.get<int64_t>()) {
    case 1:
        return "forge";
    case 4:
        return "fabric";
    case 5:
        return "quilt";
    case 6:
        return "neoforge";
    default:
        return nullptr;
    }
}

Json curseforge_hit(const Json &d, const Query &q) {
    Json versions = Json::array();
    Json loaders = Json::array();
    for (const Json &e : util::list(d, "latestFilesIndexes")) {
        // Kept as Json so that std::find can compare it with the array's elements.
        const Json version = stringify_value(util::member(e, "gameVersion"));
        // The same game version appears once per file and loader, so repeats are dropped. The
        // limit of three holds for versions only; the loop runs on, because later entries may
        // still name a new loader.
        if (versions.size() < 3 &&
            std::find(versions.begin(), versions.end(), version) == versions.end())
            versions.push_back(version);
        if (const char *loader = curseforge_loader(util::member(e, "modLoader"));
            loader && std::find(loaders.begin(), loaders.end(), loader) == loaders.end())
            loaders.push_back(loader);
    }
    const Json &authors = util::list(d, "authors");
    return Json{
        {"id", util::member(d, "id")},
        {"name", util::member(d, "name")},
        {"summary", util::member(d, "summary")},
        {"icon", util::member(util::member(d, "logo"), "thumbnailUrl")},
        {"author", authors.empty() ? Json() : util::member(authors.front(), "name")},
        {"downloads", util::member(d, "downloadCount")},
        {"url", util::member(util::member(d, "links"), "websiteUrl")},
        {"versions", std::move(versions)},
        {"loaders", std::move(loaders)},
        {"added", contains(q.imported_ids, "cf-" + stringify_value(util::member(d, "id")))},
    };
}

util::Result<Json> search_curseforge(const Query &q) {
    // The gameVersion part is left out altogether when no version is asked for, instead of being
    // sent empty.
    const std::string path = fmt::format(
        "/mods/search?gameId=432&classId=4471&searchFilter={}{}&sortField={}&sortOrder=desc"
        "&pageSize={}&index={}",
        api::percent_encode(q.text),
        q.mc.empty() ? std::string() : "&gameVersion=" + api::percent_encode(q.mc),
        q.text.empty() ? 2 : 1, kPageSize, q.offset);
    auto answer = request_curseforge("GET", path);
    if (!answer)
        return util::propagate(answer);
    Json items = Json::array();
    for (const Json &d : util::list(*answer, "data"))
        items.push_back(curseforge_hit(d, q));
    const Json &count = util::member(util::member(*answer, "pagination"), "totalCount");
    int64_t total = 0;
    // The cap is applied while the count is still unsigned, so a huge value cannot turn negative
    // in the cast. A count of 25000 becomes 9980, and the last page of 20 then starts at 9960. A
    // missing or negative count leaves 0.
    if (count.is_number_unsigned())
        total =
            static_cast<int64_t>(std::min<uint64_t>(count.get<uint64_t>(), kCurseforgeTotalCap));
    else if (count.is_number_integer() && count.get<int64_t>() >= 0)
        total = std::min(count.get<int64_t>(), kCurseforgeTotalCap);
    return page(total, std::move(items));
}

} // namespace

util::Result<Json> search_packs(const Json &args) {
    // Trimming makes a query of blanks count as empty, which also switches the sort order. Any
    // source other than "modrinth" is searched in CurseForge.
    Query q{
        .text = util::trim(stringify_value(util::member(args, "query"))),
        .offset = count_value(util::member(args, "offset")),
        .mc = stringify_value(util::member(args, "mc")),
    };
    q.imported_ids = imported_ids();
    if (util::member(args, "source") == "modrinth")
        return search_modrinth(q);
    return search_curseforge(q);
}

// Cuts the text at each dot and tests the pieces in turn. "1.20.1" passes; "1..2" and "1." fail on
// an empty piece, "1.20-pre1" fails because parsing stops at the "-", and 4294967296 fails as too
// large for 32 bits.
bool is_numeric_version(const Json &value) {
    const std::string text = stringify_value(value);
    if (text.empty())
        return false;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        std::string_view piece(text.data() + start,
                               (dot == std::string::npos ? text.size() : dot) - start);
        if (!piece.empty() && piece.front() == '+')
            piece.remove_prefix(1);
        uint32_t number = 0;
        // A lone "+" is empty by now and "++1" still begins with "+"; both are refused here.
        if (piece.empty() || piece.front() < '0' || piece.front() > '9')
            return false;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // from_chars stops quietly at the first character that is no digit, so the end position
        // must be compared as well as the error code.
        if (ec != std::errc() || end != piece.data() + piece.size())
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace sources
