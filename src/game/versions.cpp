/*
 * Prepares what a launch needs under the versions folder: the vanilla description, the client
 * jar's download item, the final version id, the version jar and the natives folder. The
 * description comes first, since the jar item and the id are read from it. The client jar has to
 * be on disk before the version jar is prepared, because that step copies it and downloads
 * nothing. State lives only in files below `dirs`, so a later call can reuse a stored description
 * or jar.
 */
#include "game/versions.h"

#include <fmt/format.h>

#include <system_error>

#include "game/files.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/fs.h"

namespace game {

namespace {

// None when the size cannot be read, for instance for a missing file, so absence compares unequal
// to every real size, even 0.
std::optional<uintmax_t> size_of(const fs::path &p) {
    std::error_code ec;
    uintmax_t n = fs::file_size(p, ec);
    if (ec)
        return std::nullopt;
    return n;
}

util::Result<std::string> manifest_entry_url(const std::string &mc) {
    auto manifest =
        net::get_json(net::endpoints().mojang_meta + "/mc/game/version_manifest_v2.json");
    if (!manifest)
        return util::propagate(manifest);
    // The first entry with this id decides: if its `url` is not a string, the search ends with the
    // same error as an unknown version.
    for (const Json &v : util::list(*manifest, "versions")) {
        if (util::str(v, "id") != mc)
            continue;
        const Json &url = util::member(v, "url");
        if (!url.is_string())
            break;
        return url.get<std::string>();
    }
    return util::err(fmt::format("Нет такой версии Minecraft: {}", mc));
}

} // namespace

util::Result<Json> vanilla_description(const GameDirs &dirs, const std::string &mc,
                                       api::ProgressSink *sink) {
    // Checked before `mc` becomes part of a path: version_file relies on a plain name.
    if (!is_plain_name(mc))
        return util::err(fmt::format("Нет такой версии Minecraft: {}", mc));
    const fs::path file = dirs.version_file(mc, "json");
    // A stored file without a `downloads.client` object counts as absent and is fetched and
    // written again.
    if (auto cached = read_json(file);
        cached && util::member(util::member(*cached, "downloads"), "client").is_object())
        return *cached;

    report(sink, "Получаем описание версии Minecraft…");
    auto url = manifest_entry_url(mc);
    if (!url)
        return util::propagate(url);
    auto doc = net::get_json(*url);
    if (!doc)
        return doc;
    if (auto w = write_json(file, *doc); !w)
        return util::propagate(w);
    return doc;
}

net::DownloadItem client_jar_item(const GameDirs &dirs, const std::string &mc,
                                  const Json &vanilla) {
    const Json &client = util::member(util::member(vanilla, "downloads"), "client");
    return net::DownloadItem{.dest = dirs.version_file(mc, "jar"),
                             .relPath = fmt::format("{}/{}.jar", mc, mc),
                             .url = util::str(client, "url"),
                             .sha1 = sha1_field(client, "sha1"),
                             .size = size_field(client, "size")};
}

util::Result<std::string> final_version_id(const std::optional<Json> &profile, const Json &vanilla,
                                           const std::string &mc) {
    // When a profile is given, only its `id` is looked at; if that is not a string the result is
    // `mc`, not the vanilla `id`.
    const Json &own = util::member(profile ? *profile : vanilla, "id");
    std::string id = own.is_string() ? own.get<std::string>() : mc;
    if (!is_plain_name(id))
        return util::err(fmt::format("Недопустимый id версии: {}", id));
    return id;
}

util::Result<fs::path> prepare_version_jar(const GameDirs &dirs, const std::string &id,
                                           const std::string &mc) {
    const fs::path target = dirs.version_file(id, "jar");
    const fs::path vanilla = dirs.version_file(mc, "jar");
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (same_path(target, vanilla))
        return target;
    // Only sizes are compared, so a copy of equal size is kept without reading it.
    if (size_of(target) != size_of(vanilla)) {
        // A link at the target is replaced, never written through.
        if (auto copied = platform::copy_file_synced(vanilla, target); !copied)
            return util::propagate(copied);
    }
    return target;
}

fs::path prepare_natives(const GameDirs &dirs, const std::string &id) {
    fs::path natives = dirs.natives(id);
    std::error_code ec;
    fs::create_directories(natives, ec);
    return natives;
}

} // namespace game
