#pragma once
// Packs described by a catalogue or an archive: Modrinth and CurseForge projects (imported or
// curated with source "curseforge") and imported archives. Also the one road to CurseForge and
// the loader readers of archive indexes.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace sources {

using Json = util::Json;

inline constexpr const char *kCurseforgeKeyText =
    "Для CurseForge нужен API-ключ: укажите его в настройках (раздел «Для разработчика»)";

// "modrinth", "file", anything else CurseForge. Never fails: a pack that cannot be described
// is an error entry.
Json resolve_pack_entry(const Json &record, std::string_view source);
// A copy of the record with name (when it has none), source, versions [] and error.
Json pack_error_entry(const Json &record, std::string_view source, std::string_view message);

// Every CurseForge request: the base address and path, the x-api-key header from the settings.
// Without a key nothing is sent and the key text is answered.
util::Result<Json> request_curseforge(std::string_view method, std::string_view path,
                                      const std::optional<Json> &body = std::nullopt);

// LoaderSpec of a modrinth.index.json `dependencies` object.
Json read_mrpack_loader(const Json &dependencies);
// LoaderSpec of a CurseForge manifest.json (its primary mod loader).
Json read_curseforge_loader(const Json &manifest);

// One request each; the ids are percent-encoded into the path.
util::Result<Json> fetch_modrinth_project(std::string_view id);
util::Result<Json> fetch_modrinth_versions(std::string_view id);
util::Result<Json> fetch_curseforge_project(std::string_view id);
util::Result<Json> fetch_curseforge_files(std::string_view id);

} // namespace sources
