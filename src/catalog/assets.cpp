/*
 * Answers the page's asset requests by turning a pack id into its Minecraft version and asking
 * Modrinth for projects or files that fit it. Both the search and the install start with that
 * version lookup, so an unusable pack fails before any request to Modrinth. A search only reshapes
 * the reply for the page. An install picks one version, then one file of it, checks the file name
 * and hands the download to the pack folder code; nothing is recorded in the store here.
 */
#include "catalog/assets.h"

#include <fmt/format.h>

#include "api_base/text.h"
#include "catalog/context.h"
#include "catalog/pack_folder.h"
#include "catalog/resolve.h"
#include "catalog/search.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/pack_list.h"

namespace catalog {

namespace {

using sources::stringify_value;
using util::member;

constexpr uint64_t kPageSize = kSearchPageSize;

} // namespace

util::Result<std::string> pack_minecraft_version(std::string_view pack_id) {
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    // A missing list entry is null, and so is its `minecraft` member, so an unknown pack and an
    // entry without a version both end in the empty-text case below.
    std::string mc = stringify_value(member(find_list_entry(pack_id), "minecraft"));
    if (mc.empty())
        return util::err(kChoosePackText);
    return mc;
}

util::Result<Json> search_assets(const Json &args) {
    auto mc = pack_minecraft_version(stringify_value(member(args, "packId")));
    if (!mc)
        return util::propagate(mc);
    const std::string query = trim_text(stringify_value(member(args, "query")));
    // Anything but "shader", a missing kind included, searches resource packs; install_asset is
    // stricter and refuses an unknown kind.
    const std::string type = member(args, "kind") == "shader" ? "shader" : "resourcepack";
    // A missing, negative or fractional offset means the first page.
    const uint64_t offset = non_negative(member(args, "offset")).value_or(0);
    const Json facets = Json::array({"project_type:" + type, "versions:" + *mc});
    auto answer = modrinth_search(query, facets, offset);
    if (!answer)
        return util::propagate(answer);
    Json items = Json::array();
    // Values are passed on as the JSON they came as, so a field Modrinth leaves out reaches the
    // page as null.
    for (const Json &hit : util::list(*answer, "hits"))
        items.push_back(Json{{"id", member(hit, "project_id")},
                             {"name", member(hit, "title")},
                             {"summary", member(hit, "description")},
                             {"icon", member(hit, "icon_url")},
                             {"author", member(hit, "author")},
                             {"downloads", member(hit, "downloads")},
                             {"url", fmt::format("{}/{}/{}", net::endpoints().modrinth_site, type,
                                                 stringify_value(member(hit, "slug")))}});
    return Json{{"total", member(*answer, "total_hits")},
                {"pageSize", kPageSize},
                {"mc", *mc},
                {"items", std::move(items)}};
}

util::Result<Json> install_asset(const Json &args) {
    const std::string pack_id = stringify_value(member(args, "packId"));
    auto mc = pack_minecraft_version(pack_id);
    if (!mc)
        return util::propagate(mc);
    const Json &kind = member(args, "kind");
    const char *folder = kind == "shader"         ? "shaderpacks"
                         : kind == "resourcepack" ? "resourcepacks"
                                                  : nullptr;
    if (!folder)
        return util::err("Неизвестный тип");
    // The version travels as the text of a JSON array, such as ["1.20.1"], whose brackets and
    // quotes need percent encoding inside a query.
    auto versions = net::get_json(
        fmt::format("{}/project/{}/version?game_versions={}", net::endpoints().modrinth_api,
                    api::percent_encode(stringify_value(member(args, "id"))),
                    api::percent_encode(util::dump_compact(Json::array({*mc})))));
    if (!versions)
        return util::propagate(versions);
    const Json *version = pick_modrinth_version(*versions);
    if (!version)
        return util::err(fmt::format("Нет версии для Minecraft {}", *mc));
    const Json *file = pick_modrinth_file(*version);
    if (!file)
        return util::err("У версии нет файла");
    const std::string name = stringify_value(member(*file, "filename"));
    // The name comes from the catalogue's reply and becomes a path in the pack's folder, so it is
    // checked before the download starts.
    if (!is_plain_file_name(name))
        return util::err(kBadFileNameText);
    // Without a text hash the download gets no expected SHA-1, and a missing size is passed as 0.
    const Json &sha1 = member(member(*file, "hashes"), "sha1");
    if (auto got =
            land_download(pack_id, folder, name, stringify_value(member(*file, "url")),
                          sha1.is_string() ? std::optional(sha1.get<std::string>()) : std::nullopt,
                          non_negative(member(*file, "size")).value_or(0));
        !got)
        return util::propagate(got);
    return Json(name);
}

} // namespace catalog
