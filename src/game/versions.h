#pragma once
// The vanilla version description and the version's own files: the client jar, the final
// version id, the version jar and the natives folder.
#include <optional>
#include <string>

#include "game/paths.h"
#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace game {

using Json = util::Json;

// versions/<mc>/<mc>.json when it holds `downloads.client`, else fetched through the version
// manifest and stored there.
util::Result<Json> vanilla_description(const GameDirs &dirs, const std::string &mc,
                                       api::ProgressSink *sink);
// The client jar versions/<mc>/<mc>.jar as an item of `downloads.client`.
net::DownloadItem client_jar_item(const GameDirs &dirs, const std::string &mc, const Json &vanilla);
// The loader profile's `id`, else the vanilla `id`, else `mc`; an error when it is no plain name.
util::Result<std::string> final_version_id(const std::optional<Json> &profile, const Json &vanilla,
                                           const std::string &mc);
// versions/<id>/<id>.jar: the vanilla jar itself for a vanilla id, else a copy of it made when
// the sizes differ. Answers the jar's path.
util::Result<fs::path> prepare_version_jar(const GameDirs &dirs, const std::string &id,
                                           const std::string &mc);
// versions/<id>/natives, created (errors ignored).
fs::path prepare_natives(const GameDirs &dirs, const std::string &id);

} // namespace game
