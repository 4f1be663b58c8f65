/*
 * Turns a pack and a version label into a ContentManifest, choosing the route by the pack's
 * `source`. The catalogue routes find the version record, ask the service for its file, fetch the
 * archive into the cache when it is missing and pass it to the reader for its format. An imported
 * archive is read where it lies, a custom pack gets an empty file list, and anything else is built
 * from the pack's own JSON. Failures travel up as util::Result errors, so a half-filled manifest
 * is not returned. Archives left in the cache outlive the call and serve the next one.
 */
#include "sources/resolve.h"

#include <fmt/format.h>

#include "api_base/text.h"
#include "game/paths.h"
#include "net/download.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/url.h"
#include "packs/cache.h"
#include "packs/overrides.h"
#include "platform/folder.h"
#include "sources/catalog.h"
#include "sources/curated.h"
#include "sources/pack_list.h"
#include "store/store.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

constexpr const char *kNoVersionText = "Нет такой версии сборки";
constexpr const char *kArchiveText = "Скачиваем архив сборки…";

// Null when no record carries the label. A record whose `version` is not a string is passed over,
// and the first of two equal labels wins. The callers read through the returned pointer, so the
// pack must stay alive and unchanged while they work.
const Json *find_version(const Json &pack, const std::string &label) {
    for (const Json &v : util::list(pack, "versions")) {
        const Json &name = util::member(v, "version");
        if (name.is_string() && name.get<std::string>() == label)
            return &v;
    }
    return nullptr;
}

// Only a non-negative integer counts: 17 gives 17, while -1, 17.5, "17" and a missing value give
// none, which lets the caller fall back to another place.
std::optional<uint64_t> java_of(const Json &v) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0))
        return count_value(v);
    return std::nullopt;
}

// A catalogue's id that names a cache file or a request path.
bool usable_id(const std::string &id) {
    // A missing id arrives here as "" because stringify_value turns null into empty text; letting
    // it through would produce a cache file named just ".mrpack" or ".zip".
    return !id.empty() && api::is_safe_id(id);
}

// Takes the store lock itself, and the mutex behind it is not recursive, so a caller that already
// holds the lock would block. The name is returned as a copy because the document may change once
// the guard is gone. No stored choice, or one that is not a string, reads as "".
std::string chosen_profile(const std::string &pack_id) {
    auto guard = store::lock();
    const Json &profile =
        util::member(util::member(util::member(guard.doc(), "optional"), pack_id), "__profile");
    return profile.is_string() ? profile.get<std::string>() : std::string();
}

// Listed files go into the manifest first and the override files after them. The loader, Minecraft
// and Java values are then taken from the version, with the pack as fallback.
util::Result<ContentManifest> resolve_curated(const Json &pack, const std::string &label,
                                              const ProgressText &progress) {
    const Json *version = find_version(pack, label);
    if (!version)
        return util::err(kNoVersionText);
    const Json &id_value = util::member(pack, "id");
    const std::string pack_id = id_value.is_string() ? id_value.get<std::string>() : "";
    const std::string choice = chosen_profile(pack_id);
    const Json &profiles = util::member(*version, "profiles");
    // The conditional yields a temporary Json, not a reference into the pack; binding it to a
    // const reference keeps it alive to the end of the function. With no chosen profile it is
    // null.
    const Json &chosen_off =
        choice.empty() ? Json() : util::member(util::member(profiles, choice), "off");

    ContentManifest m;
    for (const Json &f : util::list(*version, "files")) {
        FileEntry e = make_file_entry(util::str(f, "path"), util::str(f, "url"),
                                      util::str(f, "sha1"), count_value(util::member(f, "size")));
        // One rejected path ends the whole resolution instead of dropping that file, so the player
        // never gets a pack that is silently incomplete.
        if (!game::path_inside(fs::path("pack"), e.path))
            return util::err(fmt::format("Недопустимый путь файла в списке сборки: {}", e.path));
        // An entry without a string `url` must have no address at all, whatever text was passed to
        // make_file_entry above.
        if (!util::member(f, "url").is_string())
            e.url.reset();
        if (util::member(f, "optional").is_string())
            e.group = util::str(f, "optional");
        // Looks through the profiles whether chosen or not, and one match is enough. This flag
        // tells that some profile can switch the file off; offByProfile below tells that the
        // player's current choice does.
        if (profiles.is_object())
            for (const auto &[key, profile] : profiles.items())
                if (match_name_prefix(util::member(profile, "off"), e.path)) {
                    e.inAnyProfile = true;
                    break;
                }
        e.offByProfile = match_name_prefix(chosen_off, e.path);
        m.files.push_back(std::move(e));
    }
    const Json &overrides = util::member(*version, "overrides");
    if (overrides.is_string()) {
        // A download address, or a local archive: the makers' list is trusted like the mods it
        // names, but only an absolute path to a regular file goes to the archive tool (a FIFO
        // would hold it, and a relative one would be read against our working folder).
        const std::string &where = overrides.get<std::string>();
        const auto address = net::parse_url(where);
        std::error_code ec;
        const bool download = address && (address->scheme == "https" || address->scheme == "http");
        if (!download && (where.rfind("http", 0) == 0 || !fs::path(where).is_absolute() ||
                          !fs::is_regular_file(where, ec)))
            return util::err(fmt::format("Недопустимый адрес конфигов сборки: {}", where));
        auto extra = packs::prepare_overrides(where, pack_id, label, std::nullopt, progress);
        if (!extra)
            return util::propagate(extra);
        for (auto &f : *extra)
            m.files.push_back(override_entry(std::move(f)));
    }
    const Json &own_loader = util::member(*version, "loader");
    // The version's loader replaces the pack's as a whole and the two are not merged: a version
    // loader holding only `type` does not inherit the pack's loader `version`.
    const Json &loader = own_loader.is_object() ? own_loader : util::member(pack, "loader");
    const Json &type = util::member(loader, "type");
    m.loaderType = type.is_string() ? type.get<std::string>() : "vanilla";
    m.loaderVersion = util::str(loader, "version");
    const Json &own_mc = util::member(*version, "minecraft");
    const Json &pack_mc = util::member(pack, "minecraft");
    if (own_mc.is_string())
        m.minecraft = own_mc.get<std::string>();
    else if (pack_mc.is_string())
        m.minecraft = pack_mc.get<std::string>();
    else
        return util::err("У сборки не указана версия Minecraft");
    // An unusable value in the version, such as a negative number, counts as missing and lets the
    // pack's value through. If neither is usable, `java` stays empty.
    m.java = java_of(util::member(*version, "java"));
    if (!m.java)
        m.java = java_of(util::member(pack, "java"));
    m.version = label;
    return m;
}

// The folder `.cache/{sub}`, made when missing.
util::Result<platform::Folder> cache_folder(const std::string &sub) {
    auto cache = platform::Folder::open(packs::get_cache_dir(), true);
    if (!cache)
        return util::propagate(cache);
    return cache->make_folder(sub);
}

// Reads a downloaded archive of the cache; one that cannot be read as an archive is deleted so
// the next resolution downloads it again.
template <typename Read>
util::Result<ContentManifest> read_cached(const platform::Folder &folder, const std::string &name,
                                          Read read) {
    ArchiveResult<ContentManifest> r = read(folder.path() / name);
    if (auto *f = std::get_if<ArchiveFailure>(&r)) {
        // Only a failure marked broken costs the cached copy. After any other failure the archive
        // stays, so the next attempt needs no new download.
        if (f->broken)
            (void)folder.remove(name); // the failure below is what the player needs to see
        return util::err(f->message);
    }
    // The explicit move is needed because the manifest is a part of the local variant, which a
    // plain return would copy.
    return std::move(std::get<ContentManifest>(r));
}

// The archive `name` of the cache folder `.cache/{sub}`, downloaded once when missing; an
// empty `sha1` downloads without a check, a `size` of 0 without a known length.
util::Result<platform::Folder> cached_archive(const std::string &sub, const std::string &name,
                                              const std::string &url, const std::string &sha1,
                                              uint64_t size, const ProgressText &progress) {
    auto folder = cache_folder(sub);
    if (!folder)
        return folder;
    // The hash and size are used only while downloading; an entry that already exists is taken by
    // its name alone. That works because callers build the name from the catalogue's version or
    // file id, so different versions do not share an entry.
    if (folder->entry(name).kind == platform::EntryKind::Missing) {
        if (progress)
            progress(kArchiveText);
        auto got = net::download(url, folder->path() / name,
                                 sha1.empty() ? std::nullopt : std::optional(sha1), nullptr,
                                 nullptr, size);
        if (!got)
            return util::propagate(got);
    }
    return folder;
}

util::Result<ContentManifest> resolve_modrinth(const Json &pack, const std::string &label,
                                               const ProgressText &progress) {
    const Json *version = find_version(pack, label);
    if (!version)
        return util::err(kNoVersionText);
    const std::string version_id = stringify_value(util::member(*version, "versionId"));
    // Checked before the first use, since the id becomes both a part of the request path and the
    // name of the cache file.
    if (!usable_id(version_id))
        return util::err("Неверный идентификатор версии сборки");
    auto answer = net::get_json(net::endpoints().modrinth_api + "/version/" +
                                api::percent_encode(version_id));
    if (!answer)
        return util::propagate(answer);
    const Json &files = util::list(*answer, "files");
    if (files.empty())
        return util::err("У версии нет файла");
    // The first file is the default when none is flagged primary; with several flagged, the first
    // of those wins. The emptiness check above is what makes front() valid.
    const Json *file = &files.front();
    for (const Json &f : files)
        if (util::flag(f, "primary")) {
            file = &f;
            break;
        }
    const std::string name = version_id + ".mrpack";
    auto folder = cached_archive("mr", name, stringify_value(util::member(*file, "url")),
                                 util::str(util::member(*file, "hashes"), "sha1"),
                                 count_value(util::member(*file, "size")), progress);
    if (!folder)
        return util::propagate(folder);
    const std::string pack_id = stringify_value(util::member(pack, "id"));
    // The lambda captures locals by reference, which holds because read_cached calls it before
    // returning.
    return read_cached(*folder, name, [&](const fs::path &archive) {
        return read_mrpack(pack_id, label, archive, progress);
    });
}

util::Result<ContentManifest> resolve_curseforge(const Json &pack, const std::string &label,
                                                 const ProgressText &progress) {
    const Json *version = find_version(pack, label);
    if (!version)
        return util::err(kNoVersionText);
    const std::string file_id = stringify_value(util::member(*version, "fileId"));
    const std::string project_id = stringify_value(util::member(pack, "curseforgeId"));
    // Both ids enter the request path, but only the file id names the cached archive.
    if (!usable_id(file_id) || !usable_id(project_id))
        return util::err("Неверный идентификатор версии сборки");
    auto answer = request_curseforge("GET", fmt::format("/mods/{}/files/{}", project_id, file_id));
    if (!answer)
        return util::propagate(answer);
    const Json &file = util::member(*answer, "data");
    const std::string name = file_id + ".zip";
    // The catalogue's own hash, when it gives one, keeps a damaged archive out of the cache.
    auto folder =
        cached_archive("cf", name, build_curseforge_download_url(file), curseforge_sha1(file),
                       count_value(util::member(file, "fileLength")), progress);
    if (!folder)
        return util::propagate(folder);
    const std::string pack_id = stringify_value(util::member(pack, "id"));
    return read_cached(*folder, name, [&](const fs::path &archive) {
        return read_curseforge_zip(pack_id, label, archive, progress);
    });
}

// The label is not looked up among the pack's versions here, only handed to the parser. Any
// `format` other than exactly "mrpack", including a missing one, is parsed as a CurseForge
// archive.
util::Result<ContentManifest> resolve_file(const Json &pack, const std::string &label,
                                           const ProgressText &progress) {
    const fs::path archive = stringify_value(util::member(pack, "file"));
    const std::string pack_id = stringify_value(util::member(pack, "id"));
    // The player's imported copy is never deleted here, whatever is wrong with it.
    if (util::member(pack, "format") == "mrpack")
        return parse_mrpack(pack_id, label, archive, progress);
    return parse_curseforge_zip(pack_id, label, archive, progress);
}

} // namespace

std::string build_curseforge_download_url(const Json &file) {
    const Json &direct = util::member(file, "downloadUrl");
    if (direct.is_string() && !direct.get<std::string>().empty())
        return direct.get<std::string>();
    // Id 4567890 splits into 4567 and 890, giving "files/4567/890/{name}". The remainder is not
    // padded, so 4567012 gives "files/4567/12/{name}". The configured base address must end with
    // "/", as none is added here.
    const uint64_t id = count_value(util::member(file, "id"));
    return fmt::format("{}files/{}/{}/{}", net::endpoints().curseforge_files, id / 1000, id % 1000,
                       api::percent_encode(stringify_value(util::member(file, "fileName"))));
}

util::Result<ContentManifest> resolve_content(const Json &pack, const std::string &label,
                                              const ProgressText &progress) {
    const Json &source = util::member(pack, "source");
    const std::string kind = source.is_string() ? source.get<std::string>() : "";
    if (kind == "file")
        return resolve_file(pack, label, progress);
    // A custom pack has no files of its own to resolve, so the label and progress go unused and
    // nothing is downloaded by this route.
    if (kind == "custom")
        return build_content_manifest("custom", util::member(pack, "minecraft"),
                                      util::member(pack, "loader"), {});
    if (kind == "modrinth")
        return resolve_modrinth(pack, label, progress);
    if (kind == "curseforge")
        return resolve_curseforge(pack, label, progress);
    // A missing, non-string or unknown `source` also ends here, so a new kind of source needs its
    // own test above this line.
    return resolve_curated(pack, label, progress);
}

} // namespace sources
