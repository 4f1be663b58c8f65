#include "catalog/resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api_base/progress.h"
#include "api_base/text.h"
#include "catalog/pack_folder.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/catalog.h"
#include "sources/pack_list.h"
#include "sources/resolve.h"
#include "store/store.h"

namespace catalog {

namespace {

using sources::stringify_value;
using util::member;

using Resolution = util::Result<std::optional<ResolvedMod>>;

std::string no_version_text(std::string_view name, const PackContext &ctx) {
    return fmt::format("Нет версии {} для {} {}", name, ctx.minecraft, ctx.loader);
}

// The query takes its filters as JSON arrays, so "fabric" becomes ["fabric"] and is then
// percent-encoded to fit into the URL.
std::string one_element_array(const std::string &value) {
    return api::percent_encode(util::dump_compact(Json::array({value})));
}

// Keeps a missing hash apart from a text: nullopt says there is no checksum, where a stringified
// value would be passed on as if it were one.
std::optional<std::string> text_if_string(const Json &v) {
    if (v.is_string())
        return v.get<std::string>();
    return std::nullopt;
}

// Set: the file a record names, whose version is wanted instead of the one the catalogue would
// choose now; none is the answer when the catalogue no longer offers it.
using RecordedFile = std::optional<std::string_view>;

const Json *find_modrinth_version(const Json &versions, std::string_view file_name) {
    if (versions.is_array())
        for (const Json &v : versions)
            if (const Json *file = pick_modrinth_file(v);
                file && stringify_value(member(*file, "filename")) == file_name)
                return &v;
    return nullptr;
}

Resolution resolve_modrinth(const Json &id, const PackContext &ctx, RecordedFile recorded) {
    const std::string base = net::endpoints().modrinth_api;
    const std::string project_id = api::percent_encode(stringify_value(id));
    auto project = net::get_json(fmt::format("{}/project/{}", base, project_id));
    if (!project)
        return util::propagate(project);
    auto versions = net::get_json(fmt::format("{}/project/{}/version?loaders={}&game_versions={}",
                                              base, project_id, one_element_array(ctx.loader),
                                              one_element_array(ctx.minecraft)));
    if (!versions)
        return util::propagate(versions);
    const std::string title = stringify_value(member(*project, "title"));
    const Json *version =
        recorded ? find_modrinth_version(*versions, *recorded) : pick_modrinth_version(*versions);
    if (!version && recorded)
        return std::optional<ResolvedMod>();
    if (!version)
        return util::err(no_version_text(title, ctx));
    const Json *file = pick_modrinth_file(*version);
    if (!file)
        return util::err("У версии нет файла");
    return std::optional(ResolvedMod{
        .name = title,
        .fileName = stringify_value(member(*file, "filename")),
        .url = stringify_value(member(*file, "url")),
        .sha1 = text_if_string(member(member(*file, "hashes"), "sha1")),
        .size = non_negative(member(*file, "size")).value_or(0),
        .dependencies = required_modrinth_dependencies(*version),
    });
}

// Ids are compared in their text form. The pointer lies inside `list` and is valid as long as that
// is; null means no entry.
const Json *find_own_entry(const Json &list, const Json &id) {
    const std::string wanted = stringify_value(id);
    if (list.is_array())
        for (const Json &entry : list)
            if (stringify_value(member(entry, "id")) == wanted)
                return &entry;
    return nullptr;
}

std::optional<Json> find_own_file(const Json &entry, std::string_view file_name) {
    for (const Json &file : util::list(entry, "files"))
        if (stringify_value(member(file, "fileName")) == file_name)
            return file;
    return std::nullopt;
}

Resolution resolve_own(const Json &id, const PackContext &ctx, RecordedFile recorded) {
    auto list = fetch_own_catalog();
    if (!list)
        return util::propagate(list);
    const Json *entry = find_own_entry(*list, id);
    if (!entry && recorded)
        return std::optional<ResolvedMod>();
    if (!entry)
        return util::err(no_version_text(stringify_value(id), ctx));
    const std::string name = stringify_value(member(*entry, "name"));
    auto file = recorded ? find_own_file(*entry, *recorded) : pick_catalog_file(*entry, ctx);
    if (!file && recorded)
        return std::optional<ResolvedMod>();
    if (!file)
        return util::err(no_version_text(name, ctx));
    ResolvedMod mod{.name = name,
                    .fileName = stringify_value(member(*file, "fileName")),
                    .url = stringify_value(member(*file, "url")),
                    .sha1 = text_if_string(member(*file, "sha1"))};
    for (const Json &dep : util::list(*file, "dependencies"))
        mod.dependencies.push_back({.source = "zelto-dep", .id = dep});
    return std::optional(std::move(mod));
}

Resolution resolve_curseforge(const Json &id, const PackContext &ctx, RecordedFile recorded);

// Named by the own list: the own list when it has the mod, else CurseForge when a key is set.
Resolution resolve_own_dependency(const Json &id, const PackContext &ctx) {
    auto list = fetch_own_catalog();
    if (!list)
        return util::propagate(list);
    const bool own = find_own_entry(*list, id) != nullptr;
    if (!own && stringify_value(member(store::settings(), "curseforgeApiKey")).empty())
        return std::optional<ResolvedMod>();
    auto got = own ? resolve_own(id, ctx, std::nullopt) : resolve_curseforge(id, ctx, std::nullopt);
    if (got && *got)
        (*got)->source = own ? "zelto" : "curseforge";
    return got;
}

Resolution resolve_curseforge(const Json &id, const PackContext &ctx, RecordedFile recorded) {
    const std::string mod_id = api::percent_encode(stringify_value(id));
    auto mod = sources::request_curseforge("GET", fmt::format("/mods/{}", mod_id));
    if (!mod)
        return util::propagate(mod);
    auto answer = sources::request_curseforge(
        "GET", fmt::format("/mods/{}/files?gameVersion={}&modLoaderType={}&pageSize=50", mod_id,
                           api::percent_encode(ctx.minecraft), curseforge_loader_type(ctx.loader)));
    if (!answer)
        return util::propagate(answer);
    const std::string name = stringify_value(member(member(*mod, "data"), "name"));
    std::vector<Json> files;
    for (const Json &f : util::list(*answer, "data"))
        if (member(f, "isServerPack") != true)
            files.push_back(f);
    std::stable_sort(files.begin(), files.end(), compare_release_file_date);
    if (recorded)
        std::erase_if(files, [&](const Json &f) {
            return stringify_value(member(f, "fileName")) != *recorded;
        });
    if (files.empty() && recorded)
        return std::optional<ResolvedMod>();
    if (files.empty())
        return util::err(no_version_text(name, ctx));
    const Json &file = files.front();
    std::optional<std::string> sha1;
    for (const Json &h : util::list(file, "hashes"))
        if (non_negative(member(h, "algo")) == 1u) {
            sha1 = stringify_value(member(h, "value"));
            break;
        }
    return std::optional(ResolvedMod{
        .name = name,
        .fileName = stringify_value(member(file, "fileName")),
        .url = sources::build_curseforge_download_url(file),
        .sha1 = sha1,
        .size = non_negative(member(file, "fileLength")).value_or(0),
        .dependencies = required_curseforge_dependencies(file),
    });
}

struct WorkItem {
    std::string source;
    Json id;
    bool isDependency = false;
};

struct Job {
    ResolvedMod mod;
    Json id;
    std::string recordSource;
    bool isDependency = false;
};

struct Plan {
    std::vector<Job> jobs;
    int missing = 0;
};

// The record keys that may name the item's mod: an own-list dependency is the own list's mod,
// or CurseForge's when the list lacks it.
std::vector<std::string> item_keys(const WorkItem &item) {
    if (item.source == "zelto-dep")
        return {mod_key("curseforge", item.id), mod_key("zelto", item.id)};
    return {mod_key(item.source, item.id)};
}

// True when the mods folder holds the file (a regular one), switched on or off.
bool in_mods_folder(const PackContext &ctx, const std::string &file_name) {
    const std::string lower = lower_text(file_name);
    return ctx.modsDirNames.contains(lower) || ctx.modsDirNames.contains(lower + ".disabled");
}

// The dependencies still to look at for a chosen mod that is on record: those of the version the
// pack has, which the catalogue may have moved on from. A catalogue that fails or no longer
// offers that version leaves nothing to complete: the mod itself is there.
std::vector<Dependency> recorded_dependencies(const PackContext &ctx, const Json &record,
                                              const WorkItem &item) {
    const std::string file_name = stringify_value(member(record, "fileName"));
    auto have = resolve_recorded_mod(item.source, item.id, file_name, ctx);
    if (!have || !*have)
        return {};
    return std::move((*have)->dependencies);
}

// Depth-first, pre-order over the dependency tree in catalogue order, each mod at most once;
// what the pack already has (a record, a shipped project, a file in the mods folder) is skipped.
// The chosen mod's record alone does not end the walk: an install that failed part-way recorded
// it first, and the dependencies of the version it has still have to come.
util::Result<Plan> plan_downloads(const PackContext &ctx, const Json &user_mods, WorkItem chosen,
                                  const Json &event_id) {
    Plan plan;
    std::vector<WorkItem> stack{std::move(chosen)};
    std::set<std::string> visited;
    const auto push_dependencies = [&](const std::vector<Dependency> &deps) {
        for (auto dep = deps.rbegin(); dep != deps.rend(); ++dep)
            stack.push_back({.source = dep->source, .id = dep->id, .isDependency = true});
    };
    while (!stack.empty()) {
        WorkItem item = std::move(stack.back());
        stack.pop_back();
        const std::vector<std::string> keys = item_keys(item);
        const auto any_key = [&](const auto &holds) {
            return std::any_of(keys.begin(), keys.end(), holds);
        };
        const bool recorded =
            any_key([&](const std::string &k) { return has_record(user_mods, k); });
        if ((recorded && item.isDependency) ||
            any_key([&](const std::string &k) { return visited.contains(k); }) ||
            (item.source == "modrinth" && ctx.modrinthIds.contains(stringify_value(item.id))))
            continue;
        visited.insert(keys.begin(), keys.end());
        if (recorded) { // the chosen mod: only ever under its one key
            push_dependencies(recorded_dependencies(ctx, member(user_mods, keys.front()), item));
            continue;
        }
        api::emit_mod_progress(
            event_id, item.isDependency ? "Ищем зависимости…" : "Подбираем версию…", std::nullopt);
        auto resolved = resolve_mod(item.source, item.id, ctx);
        if (!resolved) {
            if (!item.isDependency)
                return util::propagate(resolved);
            ++plan.missing;
            continue;
        }
        if (!*resolved) {
            ++plan.missing;
            continue;
        }
        ResolvedMod &mod = **resolved;
        if (in_mods_folder(ctx, mod.fileName))
            continue;
        push_dependencies(mod.dependencies);
        const std::string record_source = mod.source.value_or(item.source);
        plan.jobs.push_back({.mod = std::move(mod),
                             .id = item.id,
                             .recordSource = record_source,
                             .isDependency = item.isDependency});
    }
    return plan;
}

// A failure of a pack removed meanwhile is told as that: its folder may be gone half-way.
util::Status unless_gone(const PackContext &ctx, util::Status failed) {
    return pack_still_listed(ctx) ? failed : util::err(kPackGoneText);
}

util::Status download_jobs(const PackContext &ctx, const Plan &plan, const Json &event_id) {
    const size_t n = plan.jobs.size();
    for (size_t i = 0; i < n; ++i) {
        const Job &job = plan.jobs[i];
        if (!is_plain_file_name(job.mod.fileName))
            return util::err(kBadFileNameText);
        api::emit_mod_progress(event_id, fmt::format("Скачиваем {}…", job.mod.name),
                               static_cast<float>(i) / static_cast<float>(n));
        if (auto got = land_mod_download(ctx.packId, job.mod.url, job.mod.sha1, job.mod.size,
                                         [&] { return job.mod.fileName; });
            !got)
            return unless_gone(ctx, got);
        if (auto kept = store_user_mod(ctx, mod_key(job.recordSource, job.id),
                                       Json{{"source", job.recordSource},
                                            {"id", job.id},
                                            {"name", job.mod.name},
                                            {"fileName", job.mod.fileName},
                                            {"dep", job.isDependency}});
            !kept) {
            // Landed a moment ago in the folder of a pack that is gone: no stray mod is left.
            remove_pack_file(ctx.packId, "mods", job.mod.fileName);
            return kept;
        }
    }
    return {};
}

} // namespace

const Json *pick_modrinth_version(const Json &versions) {
    if (!versions.is_array() || versions.empty())
        return nullptr;
    // Takes the first release in the order of the answer. When there are only other types, the
    // first version of any type is used, so a non-empty list gives a result.
    for (const Json &v : versions)
        if (member(v, "version_type") == "release")
            return &v;
    return &versions.front();
}

const Json *pick_modrinth_file(const Json &version) {
    const Json &files = util::list(version, "files");
    if (files.empty())
        return nullptr;
    // Falls back to the first file when none is marked primary.
    for (const Json &f : files)
        if (member(f, "primary") == true)
            return &f;
    return &files.front();
}

Resolution resolve_mod(std::string_view source, const Json &id, const PackContext &context) {
    if (source == "modrinth")
        return resolve_modrinth(id, context, std::nullopt);
    if (source == "zelto")
        return resolve_own(id, context, std::nullopt);
    if (source == "zelto-dep")
        return resolve_own_dependency(id, context);
    return resolve_curseforge(id, context, std::nullopt);
}

Resolution resolve_recorded_mod(std::string_view source, const Json &id, std::string_view file_name,
                                const PackContext &context) {
    if (source == "modrinth")
        return resolve_modrinth(id, context, file_name);
    if (source == "zelto")
        return resolve_own(id, context, file_name);
    if (source == "zelto-dep") // never a record's source: the catalogue that served it is
        return std::optional<ResolvedMod>();
    return resolve_curseforge(id, context, file_name);
}

std::vector<Dependency> required_modrinth_dependencies(const Json &version) {
    std::vector<Dependency> deps;
    for (const Json &d : util::list(version, "dependencies")) {
        const Json &project = member(d, "project_id");
        // Entries without a project id as text are left out, since the resolver needs one to look
        // the mod up.
        if (member(d, "dependency_type") == "required" && project.is_string())
            deps.push_back({.source = "modrinth", .id = project});
    }
    return deps;
}

std::vector<Dependency> required_curseforge_dependencies(const Json &file) {
    std::vector<Dependency> deps;
    // Relation type 3 is the one treated as required; the others are ignored and not counted as
    // missing.
    for (const Json &d : util::list(file, "dependencies"))
        if (non_negative(member(d, "relationType")) == 3u)
            deps.push_back({.source = "curseforge", .id = member(d, "modId")});
    return deps;
}

bool compare_release_file_date(const Json &a, const Json &b) {
    return release_before(a, b, "fileDate");
}

util::Result<Json> install_mod(const Json &args, const Json &event_id) {
    const std::string pack_id = stringify_value(member(args, "packId"));
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    // Held across the whole install, so a second install or an update of this pack sees our
    // records and never fetches the same file; switches and removals do not wait for it.
    auto pack_lock = lock_pack(pack_id);
    auto ctx = load_pack_context(pack_id);
    if (!ctx)
        return util::propagate(ctx);
    const Json user_mods = read_user_mods(pack_id);
    auto plan = plan_downloads(*ctx, user_mods,
                               {.source = stringify_value(member(args, "source")),
                                .id = member(args, "id"),
                                .isDependency = false},
                               event_id);
    if (!plan)
        return util::propagate(plan);
    // The lookups take a while, and the pack may have been removed meanwhile: its folder is not
    // made again.
    if (!pack_still_listed(*ctx))
        return util::err(kPackGoneText);
    if (auto made = make_pack_folder(pack_id, "mods"); !made)
        return util::propagate(made);
    if (auto got = download_jobs(*ctx, *plan, event_id); !got)
        return util::propagate(got);
    Json names = Json::array();
    for (const Job &job : plan->jobs)
        names.push_back(job.mod.name);
    return Json{{"installed", std::move(names)}, {"missing", plan->missing}};
}

} // namespace catalog
