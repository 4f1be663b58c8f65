#pragma once
// The Minecraft release list (kept once fetched) and the loader version to install for a
// loader and a Minecraft version (asked again every time).
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace sources {

using Json = util::Json;

// Release versions, newest first, from the Modrinth game-version tags.
util::Result<Json> list_minecraft_versions();
// "vanilla" answers "" without a request; fabric, quilt, forge and neoforge ask their service.
util::Result<std::string> pick_loader_version(std::string_view loader, std::string_view mc);
bool is_release_version(const Json &entry);
// The last element starting with prefix that contains neither "beta" nor "alpha".
std::optional<std::string> pick_neoforge_version(const Json &versions, std::string_view prefix);
// "20.4." for 1.20.4, "21.0." for 1.21, "26.1.0." for 26.1.
std::string neoforge_prefix(std::string_view mc);

namespace testing {
void reset_version_cache();
} // namespace testing

} // namespace sources
