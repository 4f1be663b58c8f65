#include "porting/export.h"

#include <fmt/format.h>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "packs/tool.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "porting/import.h"
#include "porting/instances.h"
#include "sources/pack_list.h"
#include "sources/resolve.h"
#include "store/store.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace porting {

namespace fs = std::filesystem;
using Json = util::Json;

namespace {

// A mod jar bigger than this is no mod; it is left out of the export like an unreadable one.
constexpr size_t kMaxJarBytes = size_t{1} << 30;
// The mods folder is not listed because write_mrpack decides jar by jar whether a mod is linked or
// copied; listing it would bundle the linked ones too.
constexpr const char *kOverrideFolders[] = {"config", "defaultconfigs", "kubejs", "resourcepacks",
                                            "shaderpacks"};

// Modrinth's answer: hash -> version; nothing when it could not be asked.
Json ask_modrinth(const std::vector<HashedFile> &jars) {
    if (jars.empty())
        return Json::object();
    Json hashes = Json::array();
    for (const auto &j : jars)
        hashes.push_back(j.sha1);
    auto answer = net::request_json("POST", net::endpoints().modrinth_api + "/version_files",
                                    std::nullopt, Json{{"hashes", hashes}, {"algorithm", "sha1"}});
    if (!answer || !answer->is_object())
        return Json::object(); // unreachable: every jar travels inside the archive
    return std::move(*answer);
}

// The download address of the Modrinth file with the jar's SHA-1, when it names one.
std::optional<std::string> download_of(const Json &known, const HashedFile &jar) {
    // A version can hold several files, so only the file whose own SHA-1 matches gives the link.
    // The first match decides, even when it has no usable address.
    for (const Json &file : util::list(util::member(known, jar.sha1), "files")) {
        const Json &sha1 = util::member(util::member(file, "hashes"), "sha1");
        if (!sha1.is_string() || sha1.get<std::string>() != jar.sha1)
            continue;
        const Json &url = util::member(file, "url");
        // Without an address the jar is carried inside instead: a link nobody can follow
        // would lose the mod.
        if (url.is_string() && !url.get<std::string>().empty())
            return url.get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

// The version label recorded for the pack's installation; empty when it is not installed.
std::string installed_label(const Json &pack) {
    const std::string id = sources::stringify_value(util::member(pack, "id"));
    auto g = store::lock();
    return sources::stringify_value(
        util::member(util::member(util::member(g.doc(), "installed"), id), "version"));
}

} // namespace

Json dependencies(const Json &pack) {
    // A catalogue pack's list entry describes its newest version and names no loader version:
    // what is exported is the installed one, so its own content says both.
    Json minecraft = util::member(pack, "minecraft");
    const Json &loader = util::member(pack, "loader");
    std::string type = sources::stringify_value(util::member(loader, "type"));
    std::string version = sources::stringify_value(util::member(loader, "version"));
    if (const std::string label = installed_label(pack); !label.empty())
        if (auto installed = sources::resolve_content(pack, label, {})) {
            minecraft = installed->minecraft;
            type = installed->loaderType;
            version = installed->loaderVersion;
        }
    Json deps{{"minecraft", std::move(minecraft)}};
    if (version.empty()) // unknown: an importer would read "" as a version
        return deps;
    if (type == "forge" || type == "neoforge")
        deps[type] = version;
    else if (type == "fabric")
        deps["fabric-loader"] = version;
    else if (type == "quilt")
        deps["quilt-loader"] = version;
    return deps;
}

namespace {

// The archive is made beside the target (same file system) and renamed over it only when
// whole, so a failing tool leaves the old file as it was.
util::Status write_archive(const fs::path &work, const fs::path &target) {
    auto beside = platform::make_private_temp_dir(".zelto-export-", target.parent_path());
    if (!beside)
        return util::err(fmt::format("Не удалось собрать архив: {}", beside.error()));
    const fs::path made = *beside / "pack.mrpack";
    util::Status out = packs::tar_create_mrpack(made, work);
    if (!out) {
        out = util::err(fmt::format("Не удалось собрать архив: {}", out.error()));
    } else {
        std::error_code ec;
        fs::rename(made, target, ec);
        if (ec)
            out = util::err(fmt::format("{}: {}", util::to_utf8_lossy(target.string()),
                                        platform::error_text(ec.value())));
    }
    // The temporary folder goes on success as well as on failure, when it may still hold a partial
    // archive. An error in removing it does not change the result.
    std::error_code ignored;
    fs::remove_all(*beside, ignored);
    return out;
}

} // namespace

std::optional<Json> find_pack_by_id(const Json &id) {
    const std::string wanted = api::string_or_empty(id);
    for (const Json &pack : sources::load_pack_list(false)) {
        const Json &pid = util::member(pack, "id");
        if (pid.is_string() && pid.get<std::string>() == wanted)
            return pack;
    }
    return std::nullopt;
}

std::vector<HashedFile> hash_files(const platform::Folder &pack,
                                   const std::vector<fs::path> &paths) {
    std::vector<HashedFile> out;
    for (const auto &path : paths) {
        if (!path.has_filename())
            continue;
        // Read through the pack folder, so a player's linked mods folder or jar is read too.
        auto bytes = pack.read(fs::path("mods") / path.filename(), kMaxJarBytes);
        if (!bytes)
            continue;
        util::Digest sha1(util::Digest::Kind::Sha1), sha512(util::Digest::Kind::Sha512);
        sha1.update(*bytes);
        sha512.update(*bytes);
        out.push_back(HashedFile{.name = path.filename().string(),
                                 .sha1 = util::to_hex(sha1.finish()),
                                 .size = bytes->size(),
                                 .sha512 = util::to_hex(sha512.finish())});
    }
    return out;
}

util::Result<Json> write_mrpack(const Json &pack, const platform::Folder *pack_dir,
                                const std::vector<HashedFile> &jars, const Json &known,
                                const fs::path &work, const fs::path &target) {
    auto root = platform::Folder::open(work);
    if (!root)
        return util::propagate(root);
    auto mods = root->make_folder(fs::path("overrides") / "mods");
    if (!mods)
        return util::propagate(mods);
    Json files = Json::array();
    for (const auto &jar : jars) {
        if (auto url = download_of(known, jar)) {
            files.push_back(Json{{"path", fmt::format("mods/{}", jar.name)},
                                 {"hashes", {{"sha1", jar.sha1}, {"sha512", jar.sha512}}},
                                 {"downloads", Json::array({*url})},
                                 {"fileSize", jar.size}});
            continue;
        }
        if (!pack_dir)
            continue; // no folder, no jar: the caller hashed none
        if (auto copied = mods->copy_in(jar.name, *pack_dir, fs::path("mods") / jar.name); !copied)
            return util::propagate(copied);
    }
    auto overrides = root->folder("overrides");
    if (!overrides)
        return util::propagate(overrides);
    std::vector<std::string> left_out;
    for (const char *name : kOverrideFolders) {
        const platform::EntryKind kind =
            pack_dir ? pack_dir->entry(name).kind : platform::EntryKind::Missing;
        if (kind == platform::EntryKind::Link) // not the player's kind of link, or leads nowhere
            left_out.emplace_back(name);
        if (kind != platform::EntryKind::Folder)
            continue;
        if (auto copied = copy_tree_into(*pack_dir, name, *overrides, name, left_out); !copied)
            return util::propagate(copied);
    }
    const Json index{{"formatVersion", 1},   {"game", "minecraft"},
                     {"versionId", "1.0.0"}, {"name", util::member(pack, "name")},
                     {"files", files},       {"dependencies", dependencies(pack)}};
    if (auto written = root->write("modrinth.index.json", util::dump_pretty(index)); !written)
        return util::propagate(written);
    if (auto archived = write_archive(work, target); !archived)
        return util::propagate(archived);
    return Json{{"linked", files.size()},
                {"bundled", jars.size() - files.size()},
                {"leftOut", std::move(left_out)}};
}

util::Result<Json> export_mrpack(const Json &pack, const fs::path &target) {
    // A pack that was never played has no folder yet (an id that is no plain name cannot have
    // one): it exports what it has, the index and an empty mods folder.
    std::optional<platform::Folder> folder;
    std::vector<HashedFile> jars;
    const auto pack_dir = store::instance_dir(sources::stringify_value(util::member(pack, "id")));
    std::error_code ec;
    if (pack_dir && pack_dir->is_absolute() &&
        fs::symlink_status(*pack_dir, ec).type() != fs::file_type::not_found) {
        auto game = platform::Folder::open(pack_dir->parent_path());
        auto opened = game ? game->pack(pack_dir->filename())
                           : util::Result<platform::Folder>(util::propagate(game));
        if (!opened)
            return util::propagate(opened);
        folder.emplace(std::move(*opened));
        jars = hash_files(*folder, list_mod_jars(*pack_dir));
    }
    const Json known = ask_modrinth(jars);
    auto work = platform::make_private_temp_dir("zelto-export-");
    if (!work)
        return util::propagate(work);
    auto out = write_mrpack(pack, folder ? &*folder : nullptr, jars, known, *work, target);
    std::error_code ignored;
    fs::remove_all(*work, ignored);
    return out;
}

} // namespace porting
