#include "sources/archives.h"

#include <fmt/format.h>

#include <unordered_map>

#include "game/paths.h"
#include "packs/overrides.h"
#include "packs/tool.h"
#include "sources/catalog.h"
#include "sources/pack_list.h"

namespace sources {

namespace fs = std::filesystem;

namespace {

ArchiveFailure broken(std::string message) {
    return ArchiveFailure{.message = std::move(message), .broken = true};
}

std::string lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A path from an index or manifest names a file below the pack folder, nothing else.
bool stays_inside(std::string_view path) {
    return game::path_inside(fs::path("pack"), path).has_value();
}

FileEntry override_entry(packs::OverrideFile f) {
    return FileEntry{.path = std::move(f.path),
                     .sha1 = std::move(f.sha1),
                     .sourcePath = std::move(f.source),
                     .fromOverrides = true};
}

// Index member of the archive parsed; a missing member and a parse error are both a broken
// archive.
ArchiveResult<Json> read_index(const fs::path &archive, const std::string &member) {
    auto text = packs::tar_read_member(archive, member);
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
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return 0;
}

FileEntry make_file_entry(std::string path, std::string url, std::string sha1, uint64_t size) {
    return FileEntry{.path = std::move(path),
                     .sha1 = lower(std::move(sha1)),
                     .url = std::move(url),
                     .size = size};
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
        if (client.is_string() && client.get<std::string>() == "unsupported")
            continue;
        std::string path = stringify_value(util::member(file, "path"));
        if (!stays_inside(path))
            return broken(fmt::format("Недопустимый путь файла в архиве сборки: {}", path));
        const Json &downloads = util::list(file, "downloads");
        files.push_back(
            make_file_entry(std::move(path), downloads.empty() ? "" : stringify_value(downloads[0]),
                            stringify_value(util::member(util::member(file, "hashes"), "sha1")),
                            count_value(util::member(file, "fileSize"))));
    }
    std::unordered_map<std::string, size_t> at;
    for (size_t i = 0; i < files.size(); ++i)
        at.emplace(files[i].path, i);
    for (const char *sub : {"overrides", "client-overrides"}) {
        bool unreadable = false;
        auto extra =
            packs::prepare_overrides(archive.string(), pack_id, label, sub, progress, &unreadable);
        if (!extra)
            return ArchiveFailure{.message = extra.error(), .broken = unreadable};
        for (auto &f : *extra) {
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
    auto r = read_mrpack(pack_id, label, archive, progress);
    if (auto *f = std::get_if<ArchiveFailure>(&r))
        return util::err(f->message);
    return std::move(std::get<ContentManifest>(r));
}

} // namespace sources
