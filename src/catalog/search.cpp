/*
 * Turns one search into a Page of JSON items with the same keys, whichever of three sources
 * answers it. search_mods loads the pack first, because its Minecraft version and loader narrow
 * the search, then picks the source by name and marks the items the user has already installed.
 * The two remote catalogues do their own matching and paging, while the own list is filtered and
 * cut into pages here. A failure to load the pack or to reach the source is passed on, so a caller
 * gets a full answer or an error.
 */
#include "catalog/search.h"

#include <fmt/format.h>

#include <algorithm>

#include "api_base/text.h"
#include "catalog/context.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/catalog.h"
#include "sources/pack_list.h"

namespace catalog {

namespace {

using sources::stringify_value;
using util::member;

// The own list is cut to this size here; the remote catalogues get it as a request parameter.
constexpr uint64_t kPageSize = kSearchPageSize;
// CurseForge serves no result beyond index 10000.
constexpr uint64_t kCurseforgeTotalCap = 9980;

// total counts the matches on all pages, not the items held here. items starts as an array so that
// a page without hits is [] and not null.
struct Page {
    uint64_t total = 0;
    Json items = Json::array();
};

// An empty text means browsing: it changes the sort order of the remote searches and turns off the
// text filter of the own list.
struct Query {
    std::string text;
    uint64_t offset = 0;
};

util::Result<Page> search_modrinth(const PackContext &ctx, const Query &q) {
    // modrinth_search puts each of these three facets in a group of its own, and Modrinth requires
    // every group to match: loader, game version and project type together.
    auto answer = modrinth_search(
        q.text,
        Json::array({"categories:" + ctx.loader, "versions:" + ctx.minecraft, "project_type:mod"}),
        q.offset);
    if (!answer)
        return util::propagate(answer);
    Page page{.total = non_negative(member(*answer, "total_hits")).value_or(0)};
    for (const Json &hit : util::list(*answer, "hits")) {
        const Json &id = member(hit, "project_id");
        page.items.push_back(Json{
            {"id", id},
            {"name", member(hit, "title")},
            {"summary", member(hit, "description")},
            {"icon", member(hit, "icon_url")},
            {"author", member(hit, "author")},
            {"downloads", member(hit, "downloads")},
            {"url",
             net::endpoints().modrinth_site + "/mod/" + stringify_value(member(hit, "slug"))},
            {"inPack", ctx.modrinthIds.contains(stringify_value(id))},
        });
    }
    return page;
}

// The file names are lower-cased before the lookup, so a match needs lower-case names in
// modsDirNames. One matching file of the entry is enough.
bool ships_a_file(const Json &entry, const PackContext &ctx) {
    for (const Json &file : util::list(entry, "files"))
        if (ctx.modsDirNames.contains(lower_text(stringify_value(member(file, "fileName")))))
            return true;
    return false;
}

util::Result<Page> search_own_list(const PackContext &ctx, const Query &q, const Json &user_mods) {
    auto list = fetch_own_catalog();
    if (!list)
        return util::propagate(list);
    const std::string needle = lower_text(q.text);
    // The pointers refer to entries inside *list, so list must stay alive and unchanged until the
    // page is built.
    std::vector<const Json *> kept;
    if (list->is_array())
        for (const Json &entry : *list) {
            // Entries without a file for this pack are dropped before counting, so total covers
            // just the mods that can be installed.
            if (!pick_catalog_file(entry, ctx))
                continue;
            // Name and summary are joined by a space and searched as one text, in lower case like
            // the needle.
            const std::string hay =
                lower_text(fmt::format("{} {}", stringify_value(member(entry, "name")),
                                       stringify_value(member(entry, "summary"))));
            if (!needle.empty() && hay.find(needle) == std::string::npos)
                continue;
            kept.push_back(&entry);
        }
    Page page{.total = kept.size()};
    // With 45 kept entries and offset 40 this adds 5 items while total stays 45. An offset at or
    // past the end gives an empty page, not an error.
    for (size_t i = q.offset; i < kept.size() && page.items.size() < kPageSize; ++i) {
        const Json &entry = *kept[i];
        const Json &id = member(entry, "id");
        const Json &summary_ru = member(entry, "summary_ru");
        page.items.push_back(Json{
            {"id", id},
            {"name", member(entry, "name")},
            {"summary",
             summary_ru.is_string() ? summary_ru : Json(stringify_value(member(entry, "summary")))},
            {"icon", member(entry, "icon")},
            {"author", "Zelto"},
            {"downloads", member(entry, "downloads")},
            {"url", member(entry, "url")},
            // Added by the player from this list: that shows as `installed`, not as the pack's.
            {"inPack", ships_a_file(entry, ctx) && !has_record(user_mods, mod_key("zelto", id))},
        });
    }
    return page;
}

util::Result<Page> search_curseforge(const PackContext &ctx, const Query &q) {
    // Both texts are percent-encoded because they go straight into the query string. An empty
    // search text also changes sortField from 1 to 2.
    auto answer = sources::request_curseforge(
        "GET", fmt::format("/mods/search?gameId=432&classId=6&searchFilter={}&gameVersion={}"
                           "&modLoaderType={}&sortField={}&sortOrder=desc&pageSize={}&index={}",
                           api::percent_encode(q.text), api::percent_encode(ctx.minecraft),
                           curseforge_loader_type(ctx.loader), q.text.empty() ? 2 : 1, kPageSize,
                           q.offset));
    if (!answer)
        return util::propagate(answer);
    const auto total = non_negative(member(member(*answer, "pagination"), "totalCount"));
    // A missing count becomes 0, and a large one is cut to the cap, which is 10000 less one page
    // of 20.
    Page page{.total = std::min(total.value_or(0), kCurseforgeTotalCap)};
    for (const Json &mod : util::list(*answer, "data")) {
        const Json &authors = member(mod, "authors");
        page.items.push_back(Json{
            {"id", member(mod, "id")},
            {"name", member(mod, "name")},
            {"summary", member(mod, "summary")},
            {"icon", member(member(mod, "logo"), "thumbnailUrl")},
            {"author",
             authors.is_array() && !authors.empty() ? member(authors[0], "name") : Json()},
            {"downloads", member(mod, "downloadCount")},
            {"url", member(member(mod, "links"), "websiteUrl")},
            {"inPack", false},
        });
    }
    return page;
}

} // namespace

// The facets ["a","b"] become [["a"],["b"]]. Modrinth reads an inner array as "or" and the outer
// one as "and", so a single inner array would accept mods that meet just one facet.
util::Result<Json> modrinth_search(const std::string &query, const Json &facets, uint64_t offset) {
    Json groups = Json::array();
    for (const Json &facet : facets)
        groups.push_back(Json::array({facet}));
    return net::get_json(fmt::format("{}/search?query={}&facets={}&limit={}&offset={}&index={}",
                                     net::endpoints().modrinth_api, api::percent_encode(query),
                                     api::percent_encode(util::dump_compact(groups)), kPageSize,
                                     offset, query.empty() ? "downloads" : "relevance"));
}

util::Result<Json> search_mods(const Json &args) {
    auto ctx = load_pack_context(stringify_value(member(args, "packId")));
    if (!ctx)
        return util::propagate(ctx);
    // The text is trimmed here, so a query of blanks counts as empty for each source. An offset
    // that is absent or not accepted by non_negative starts at 0.
    const Query q{.text = trim_text(stringify_value(member(args, "query"))),
                  .offset = non_negative(member(args, "offset")).value_or(0)};
    const Json user_mods = read_user_mods(ctx->packId);
    const std::string source = stringify_value(member(args, "source"));
    // Any source name other than "modrinth" and "zelto" goes to CurseForge.
    auto page = source == "modrinth" ? search_modrinth(*ctx, q)
                : source == "zelto"  ? search_own_list(*ctx, q, user_mods)
                                     : search_curseforge(*ctx, q);
    if (!page)
        return util::propagate(page);
    // Done once for all sources, with the source name as part of the key, so equal ids from two
    // catalogues are not confused.
    for (Json &item : page->items)
        item["installed"] = has_record(user_mods, mod_key(source, item["id"]));
    return Json{{"total", page->total},
                {"items", std::move(page->items)},
                {"mc", ctx->minecraft},
                {"loader", ctx->loader},
                {"pageSize", kPageSize}};
}

} // namespace catalog
