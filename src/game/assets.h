#pragma once
// The asset index of a version and its objects (Part 5.101, step 9).
#include <optional>
#include <vector>

#include "game/paths.h"
#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

class ProgressSink;

namespace game {

using Json = util::Json;

// The item of one asset index object: assets/objects/<hh>/<hash> from the resources host; none
// when the object's `hash` is not 40 hex digits.
std::optional<net::DownloadItem> asset_file(const GameDirs &dirs, const Json &object);
// Every object of an asset index as an item, objects sharing a hash kept once.
std::vector<net::DownloadItem> asset_items(const GameDirs &dirs, const Json &index);
// The `assetIndex` id of the vanilla description ("" when absent).
std::string asset_index_id(const Json &vanilla);
// The index file made present (downloaded when its size is off), read, and its objects fetched.
util::Status fetch_assets(const GameDirs &dirs, const Json &vanilla, ProgressSink *sink);

} // namespace game
