#pragma once
// The asset index of a version and its objects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/paths.h"
#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace game {

using Json = util::Json;

// One object of an asset index as the launch reads it.
struct AssetObject {
    std::optional<std::string> hash; // the `hash` text, when it is text
    uint64_t size = 0;               // a non-negative integer `size`, else 0
};

// The item of one asset object: assets/objects/<hh>/<hash> from the resources host; none when
// the hash is not 40 hex digits.
std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const AssetObject &object);
std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const Json &object);
// Every object as an item, in document order, objects sharing a hash kept once.
std::vector<net::DownloadItem> asset_items(const GameDirs &dirs,
                                           const std::vector<AssetObject> &objects);
std::vector<net::DownloadItem> asset_items(const GameDirs &dirs, const Json &index);

// The objects of an index file in document order, read in one streaming pass (an index holds
// thousands of objects; no document tree is built). None when the file cannot be read or is not
// JSON. `objects` that is not an object gives an empty list.
std::optional<std::vector<AssetObject>> read_asset_index(const fs::path &file);

// The `assetIndex` id of the vanilla description ("" when absent).
std::string asset_index_id(const Json &vanilla);
// The index file made present (downloaded when its size is off), read, and its objects fetched.
util::Status fetch_assets(const GameDirs &dirs, const Json &vanilla, api::ProgressSink *sink);

} // namespace game
