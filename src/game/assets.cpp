#include "game/assets.h"

#include <fmt/format.h>

#include <unordered_set>

#include "game/files.h"
#include "net/endpoints.h"

namespace game {

std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const Json &object) {
    auto hash = sha1_field(object, "hash");
    if (!hash)
        return std::nullopt;
    const std::string hh = hash->substr(0, 2);
    return net::DownloadItem{
        .dest = dirs.assets() / "objects" / hh / *hash,
        .relPath = fmt::format("objects/{}/{}", hh, *hash),
        .url = fmt::format("{}/{}/{}", net::endpoints().minecraft_resources, hh, *hash),
        .sha1 = *hash,
        .size = size_field(object, "size")};
}

std::vector<net::DownloadItem> asset_items(const GameDirs &dirs, const Json &index) {
    std::vector<net::DownloadItem> out;
    const Json &objects = util::member(index, "objects");
    if (!objects.is_object())
        return out;
    out.reserve(objects.size());
    std::unordered_set<std::string> hashes;
    hashes.reserve(objects.size());
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        auto item = asset_file(dirs, it.value());
        // The same hash is the same dest: objects that share a hash are fetched once.
        if (item && hashes.insert(*item->sha1).second)
            out.push_back(std::move(*item));
    }
    return out;
}

std::string asset_index_id(const Json &vanilla) {
    return util::str(util::member(vanilla, "assetIndex"), "id");
}

util::Status fetch_assets(const GameDirs &dirs, const Json &vanilla, ProgressSink *sink) {
    const Json &info = util::member(vanilla, "assetIndex");
    const std::string id = asset_index_id(vanilla);
    // The id names a file of our folder: one plain name or the launch stops here.
    if (!is_plain_name(id + ".json"))
        return util::err("Повреждён список ресурсов игры");
    const fs::path index_file = dirs.assets() / "indexes" / (id + ".json");
    if (!file_ok(index_file, size_field(info, "size"))) {
        auto got = net::download(util::str(info, "url"), index_file, sha1_field(info, "sha1"),
                                 ignore_progress, nullptr);
        if (!got)
            return got;
    }
    auto index = read_json(index_file);
    if (!index)
        return util::err("Повреждён список ресурсов игры");
    return fetch_files(asset_items(dirs, *index), "assets", "Ресурсы игры", sink);
}

} // namespace game
