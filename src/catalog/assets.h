#pragma once
// Resource packs and shaders from Modrinth: search and installation into a pack's folders.
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace catalog {

// The Minecraft version of the pack-list entry, or "Сначала выберите сборку".
util::Result<std::string> pack_minecraft_version(std::string_view pack_id);
// "assets:search" {packId, query, kind, offset} -> {total, pageSize, mc, items}.
util::Result<util::Json> search_assets(const util::Json &args);
// "assets:install" {packId, kind, id} -> the installed file's name.
util::Result<util::Json> install_asset(const util::Json &args);

} // namespace catalog
