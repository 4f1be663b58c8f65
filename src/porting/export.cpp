/*
 * Turns an installed pack into an .mrpack archive, linking the mods Modrinth can serve and
 * carrying the other jars and the settings folders inside. export_mrpack hashes the jars, asks
 * Modrinth about all of them in one request and hands both results to write_mrpack, which fills a
 * private work folder and then packs it. An existing target is replaced only by the final rename,
 * so a failure before that leaves it alone. The work folder should hold nothing but archive
 * content, because it is given to the archive tool as a whole.
 */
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

Json dependencies(const Json &pack) {
    // Only the four loader types below add an entry. Fabric 0.15.7 on Minecraft 1.20.1 gives
    // minecraft 1.20.1 and fabric-loader 0.15.7; a vanilla pack gives minecraft alone.
    Json deps{{"minecraft", util::member(pack, "minecraft")}};
    const Json &loader = util::member(pack, "loader");
    const std::string type = sources::stringify_value(util::member(loader, "type"));
    const std::string version = sources::stringify_value(util::member(loader, "version"));
    if (type == "forge" || type == "neoforge")
        deps[type] = version;
    else if (type == "fabric")
        deps["fabric-loader"] = version;
    else if (type == "quilt")
        deps["quilt-loader"] = version;
    return deps;
}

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

std::vector<HashedFile> hash_files(const std::vector<fs::path> &paths) {
    std::vector<HashedFile> out;
    for (const auto &path : paths) {
        if (!path.has_filename())
            continue;
        auto dir = platform::Folder::open(path.parent_path());
        if (!dir)
            continue;
        // The jar is read once, and both digests and the size come from those same bytes, so an
        // index entry cannot mix two states of the file. A jar that cannot be read is dropped
        // without an error and appears neither as a link nor inside the archive.
        auto bytes = dir->read(path.filename(), kMaxJarBytes);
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

util::Result<Json> write_mrpack(const Json &pack, const fs::path &pack_dir,
                                const std::vector<HashedFile> &jars, const Json &known,
                                const fs::path &work, const fs::path &target) {
    auto root = platform::Folder::open(work);
    if (!root)
        return util::propagate(root);
    // Created even when every jar ends up linked, so that the overrides folder opened after the
    // loop exists.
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
        if (auto copied = mods->copy_in(jar.name, pack_dir / "mods" / jar.name); !copied)
            return util::propagate(copied);
    }
    auto overrides = root->folder("overrides");
    if (!overrides)
        return util::propagate(overrides);
    for (const char *name : kOverrideFolders) {
        const fs::path from = pack_dir / name;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a settings folder that is a link is
        // skipped, as is a missing one. Links inside a real folder are followed only while they
        // stay within that same folder.
        if (!fs::is_directory(fs::symlink_status(from, ec)))
            continue;
        if (auto copied = copy_tree_into(from, from, *overrides, name); !copied)
            return util::propagate(copied);
    }
    // The index has to wait for the jar loop, which completes files, and has to be written before
    // the archive step, which packs what the work folder holds.
    const Json index{{"formatVersion", 1},   {"game", "minecraft"},
                     {"versionId", "1.0.0"}, {"name", util::member(pack, "name")},
                     {"files", files},       {"dependencies", dependencies(pack)}};
    if (auto written = root->write("modrinth.index.json", util::dump_pretty(index)); !written)
        return util::propagate(written);
    if (auto archived = write_archive(work, target); !archived)
        return util::propagate(archived);
    // Each jar was either linked or copied, or the function returned early, so the difference is
    // the number copied: 10 jars with 7 links give linked 7 and bundled 3.
    return Json{{"linked", files.size()}, {"bundled", jars.size() - files.size()}};
}

util::Result<Json> export_mrpack(const Json &pack, const fs::path &target) {
    auto pack_dir = store::instance_dir(sources::stringify_value(util::member(pack, "id")));
    if (!pack_dir || !pack_dir->is_absolute())
        return util::err("Сборка не найдена");
    const auto jars = hash_files(list_mod_jars(*pack_dir));
    const Json known = ask_modrinth(jars);
    auto work = platform::make_private_temp_dir("zelto-export-");
    if (!work)
        return util::propagate(work);
    // The result is kept rather than returned at once, so that the work folder is removed on
    // success and failure alike; write_mrpack does not remove it.
    auto out = write_mrpack(pack, *pack_dir, jars, known, *work, target);
    std::error_code ignored;
    fs::remove_all(*work, ignored);
    return out;
}

} // namespace porting
