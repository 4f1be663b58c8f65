#pragma once
// The Minecraft version and loader of a game folder, guessed from its mods' metadata.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace porting {

// At most this many jars are read per guess.
inline constexpr size_t kMaxGuessJars = 40;

// {minecraft, loader {type, version ""}, guessed true}; never fails.
util::Json guess_from_mods(const std::filesystem::path &folder);
std::optional<std::string> first_version_number(std::string_view text);
std::optional<std::string> mods_toml_minecraft_range(std::string_view text);

} // namespace porting
