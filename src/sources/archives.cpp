/*
 * Turns a Modrinth or CurseForge pack archive into one ContentManifest: game version, loader and a
 * flat list of files. Both readers take the same path: parse the index member, turn its entries
 * into FileEntry values, add the files of the override folders, and hand the lot to
 * build_content_manifest. A Modrinth index already carries addresses and hashes, while a
 * CurseForge manifest holds ids that have to be looked up over the network. Failures travel as
 * ArchiveFailure, whose broken flag tells a bad archive from a failed request; the parse_ variants
 * keep only its message.
 */
#include "sources/archives.h"
#include "util/ascii.h"

#include <fmt/format.h>

#include <unordered_map>

#include "game/paths.h"
#include "packs/overrides.h"
#include "packs/tool.h"
#include "sources/catalog.h"
#include "sources/pack_list.h"
#include "sources/resolve.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

ArchiveFailure broken(std::string message) {
    return ArchiveFailure{.message = std::move(message), .broken = true};
}

// A path from an index or manifest names a file below the pack folder, nothing else.
bool stays_inside(std::string_view path) {
    // Only whether path_inside gives a result counts here; the joined path under "pack" is thrown
    // away.
    return game::path_inside(fs::path("pack"), path).has_value();
}

// Drops the broken flag, so callers that must decide whether to discard a download need the read_
// variant instead. The argument is taken by value, which lets the manifest be moved out rather
// than copied.
template <typename T> util::Result<T> plain(ArchiveResult<T> r) {
    if (auto *f = std::get_if<ArchiveFailure>(&r))
        return util::err(f->message);
    return std::move(std::get<T>(r));
}

// The manifest's override folder when it is one plain relative folder inside the archive.
std::string override_folder(const Json &manifest) {
    // A missing or non-text name, one with a backslash and one that leaves the pack folder all
    // fall back to "overrides" instead of failing the import.
    const Json &name = util::member(manifest, "overrides");
    if (!name.is_string())
        return "overrides";
    const std::string text = name.get<std::string>();
    if (text.find('\\') != std::string::npos || !stays_inside(text))
        return "overrides";
    return text;
}

// The folder of a CurseForge file by its project's class.
const char *class_folder(const Json &project) {
    // A classId of 12 gives "resourcepacks". A missing class, or one written as text, counts as 0
    // and ends in "mods" like any other class.
    const uint64_t cls = count_value(util::member(project, "classId"));
    if (cls == 6552)
        return "shaderpacks";
    if (cls == 12)
        return "resourcepacks";
    return "mods";
}

// Index member of the archive parsed; a missing member, one over the read cap and a parse error
// are all a broken archive.
ArchiveResult<Json> read_index(const fs::path &archive, const std::string &member) {
    bool too_big = false;
    auto text = packs::tar_read_member(archive, member, &too_big);
    // Tested before the empty result, so an oversized index is reported as damage and not as a
    // missing member.
    if (too_big)
        return broken(packs::kDamagedPackText);
    if (!text)
        return broken(fmt::format("В архиве нет {}", member));
    Json doc;
    std::string error;
    if (!util::try_parse(*text, doc, &error))
        return broken(error);
    return doc;
}

} // namespace

uint64_t count_value(const Json &v) {
    // The unsigned case goes first because a value above the int64 range would come out negative
    // through the signed read below. The signed case serves values built from signed integers; -1,
    // 3.0 and the text "42" all give 0.
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return 0;
}

FileEntry override_entry(packs::OverrideFile f) {
    // No url is set: such a file is taken from sourcePath on disk. The hash is passed on exactly
    // as prepare_overrides gave it.
    return FileEntry{.path = std::move(f.path),
                     .sha1 = std::move(f.sha1),
                     .sourcePath = std::move(f.source),
                     .fromOverrides = true};
}

FileEntry make_file_entry(std::string path, std::string url, std::string sha1, uint64_t size) {
    // Lower-casing makes "AB12" and "ab12" the same hash for later text comparisons.
    return FileEntry{.path = std::move(path),
                     .sha1 = util::ascii_lower(sha1),
                     .url = std::move(url),
                     .size = size};
}

std::string curseforge_sha1(const Json &file) {
    for (const Json &h : util::list(file, "hashes")) {
        const Json &algo = util::member(h, "algo");
        // The type test has to come first, since get<int64_t>() throws on text. With algo 2 listed
        // before algo 1, the first entry is skipped and the value of the second is returned.
        if (algo.is_number_integer() && algo.get<int64_t>() == 1)
            return stringify_value(util::member(h, "value"));
    }
    return "";
}

ContentManifest build_content_manifest(std::string label, const Json &minecraft, const Json &loader,
                                       std::vector<FileEntry> files) {
    std::string type = stringify_value(util::member(loader, "type"));
    return ContentManifest{.version = std::move(label),
                           .minecraft = stringify_value(minecraft),
                           .loaderType = type.empty() ? "vanilla" : type,
                           .loaderVersion = stringify_value(util::member(loader, "version")),
                           .files = std::move(files)};
}

ArchiveResult<ContentManifest> read_mrpack(const std::string &pack_id, const std::string &label,
                                           const fs::path &archive, const ProgressText &progress) {
    auto index = read_index(archive, "modrinth.index.json");
    if (auto *f = std::get_if<ArchiveFailure>(&index))
        return *f;
    const Json &doc = std::get<Json>(index);
    std::vector<FileEntry> files;
    for (const Json &file : util::list(doc, "files")) {
        const Json &client = util::member(util::member(file, "env"), "client");
        // Only the exact text "unsupported" drops a file. An entry with no env, or with any other
        // client value, is kept.
        if (client.is_string() && client.get<std::string>() == "unsupported")
            continue;
        std::string path = stringify_value(util::member(file, "path"));
        // One bad path refuses the whole archive rather than skipping the file, so a pack is never
        // installed with a silent gap.
        if (!stays_inside(path))
            return broken(fmt::format("Недопустимый путь файла в архиве сборки: {}", path));
        // Only the first address is used, and an empty list leaves the url empty.
        const Json &downloads = util::list(file, "downloads");
        files.push_back(
            make_file_entry(std::move(path), downloads.empty() ? "" : stringify_value(downloads[0]),
                            stringify_value(util::member(util::member(file, "hashes"), "sha1")),
                            count_value(util::member(file, "fileSize"))));
    }
    // Maps each path to its index in files, so an override finds the entry it replaces without a
    // scan. Indexes stay valid while the vector grows; pointers or iterators would not.
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < files.size(); ++i)
        at.emplace(files[i].path, i);
    for (const char *sub : {"overrides", "client-overrides"}) {
        // Declared inside the loop so that each folder starts with a clear flag; it ends up as the
        // broken flag of the failure.
        bool unreadable = false;
        auto extra =
            packs::prepare_overrides(archive.string(), pack_id, label, sub, progress, &unreadable);
        if (!extra)
            return ArchiveFailure{.message = extra.error(), .broken = unreadable};
        for (auto &f : *extra) {
            // files.size() is the index the entry will have once pushed, so the map must be
            // updated before push_back. Paths added by "overrides" are in the map too, so a file
            // of "client-overrides" with the same path wins over them. With three index files, a
            // new path gets index 3, while a path already at index 1 is replaced there and the
            // order is kept.
            auto [it, fresh] = at.emplace(f.path, files.size());
            if (fresh)
                files.push_back(override_entry(std::move(f)));
            else
                files[it->second] = override_entry(std::move(f));
        }
    }
    const Json &deps = util::member(doc, "dependencies");
    return build_content_manifest(label, util::member(deps, "minecraft"), read_mrpack_loader(deps),
                                  std::move(files));
}

util::Result<ContentManifest> parse_mrpack(const std::string &pack_id, const std::string &label,
                                           const fs::path &archive, const ProgressText &progress) {
    return plain(read_mrpack(pack_id, label, archive, progress));
}

ArchiveResult<ContentManifest> read_curseforge_zip(const std::string &pack_id,
                                                   const std::string &label,
                                                   const fs::path &archive,
                                                   const ProgressText &progress) {
    auto index = read_index(archive, "manifest.json");
    if (auto *f = std::get_if<ArchiveFailure>(&index))
        return *f;
    const Json &manifest = std::get<Json>(index);
    // Filled in step, one file id and one project id per kept entry. They go out in two separate
    // requests, so later matching goes by id and not by position.
    Json file_ids = Json::array(), mod_ids = Json::array();
    for (const Json &f : util::list(manifest, "files")) {
        const Json &required = util::member(f, "required");
        // Only a boolean false drops the file; a missing or non-boolean value keeps it.
        if (required.is_boolean() && !required.get<bool>())
            continue;
        file_ids.push_back(util::member(f, "fileID"));
        mod_ids.push_back(util::member(f, "projectID"));
    }
    std::vector<FileEntry> files;
    // Without kept files there is nothing to ask, so such a pack needs no key.
    if (!file_ids.empty()) {
        if (progress)
            progress("Получаем список модов CurseForge…");
        // A failed request says nothing about the archive: it is not broken.
        auto found = request_curseforge("POST", "/mods/files", Json{{"fileIds", file_ids}});
        if (!found)
            return ArchiveFailure{.message = found.error()};
        // The target folder depends on the classId of the project, which is read from the project
        // record, so the projects are fetched as well as the files.
        auto mods = request_curseforge("POST", "/mods", Json{{"modIds", mod_ids}});
        if (!mods)
            return ArchiveFailure{.message = mods.error()};
        const Json &projects = util::list(*mods, "data");
        for (const Json &file : util::list(*found, "data")) {
            const Json &mod_id = util::member(file, "modId");
            const Json *project = nullptr;
            // Projects are matched by id, so the order of the answer does not matter. Without a
            // match, class_folder gets a null value and the file goes to "mods".
            for (const Json &p : projects)
                if (util::member(p, "id") == mod_id) {
                    project = &p;
                    break;
                }
            std::string path = std::string(class_folder(project ? *project : Json())) + "/" +
                               stringify_value(util::member(file, "fileName"));
            // The file name comes from the catalogue's answer and not from the archive, so broken
            // stays false here, unlike the same check in read_mrpack.
            if (!stays_inside(path))
                return ArchiveFailure{
                    .message = fmt::format("Недопустимый путь файла в архиве сборки: {}", path)};
            files.push_back(make_file_entry(std::move(path), build_curseforge_download_url(file),
                                            curseforge_sha1(file),
                                            count_value(util::member(file, "fileLength"))));
        }
    }
    // prepare_overrides sets this when the archive itself could not be read, which lets the caller
    // tell that apart from other failures.
    bool unreadable = false;
    auto extra = packs::prepare_overrides(archive.string(), pack_id, label,
                                          override_folder(manifest), progress, &unreadable);
    if (!extra)
        return ArchiveFailure{.message = extra.error(), .broken = unreadable};
    for (auto &f : *extra)
        files.push_back(override_entry(std::move(f)));
    return build_content_manifest(label,
                                  util::member(util::member(manifest, "minecraft"), "version"),
                                  read_curseforge_loader(manifest), std::move(files));
}

util::Result<ContentManifest> parse_curseforge_zip(const std::string &pack_id,
                                                   const std::string &label,
                                                   const fs::path &archive,
                                                   const ProgressText &progress) {
    return plain(read_curseforge_zip(pack_id, label, archive, progress));
}

} // namespace sources
