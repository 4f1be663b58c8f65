#pragma once
// The loader step of the launch: a Fabric or Quilt profile from the loader's metadata service,
// or a Forge or NeoForge installer run once.
#include <filesystem>
#include <optional>

#include "game/paths.h"
#include "sources/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace game {

using Json = util::Json;

// The loader profile of the manifest's loader (none for vanilla), made present below `dirs`.
// `java` is the Java of the launch; a Forge or NeoForge installer runs with it.
util::Result<std::optional<Json>> loader_profile(const GameDirs &dirs,
                                                 const sources::ContentManifest &manifest,
                                                 const fs::path &java, api::ProgressSink *sink);

// Ok for an installer run that succeeded; otherwise "Установщик Forge не справился: {}" with
// the last line of the run's error text.
util::Status installer_error(const util::Status &run);

// Where the installer of Forge or NeoForge leaves its client jar (nothing for other loaders).
std::optional<fs::path> expected_client_jar(const GameDirs &dirs, const std::string &loader,
                                            const std::string &mc, const std::string &lv);

} // namespace game
