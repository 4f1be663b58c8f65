#pragma once
// Game instances that other launchers left on this computer: where each launcher keeps them, how
// its metadata reads, and the official launcher's profiles.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "util/json.h"

namespace porting {

namespace fs = std::filesystem;
using Json = util::Json;

struct LauncherSource {
    std::string label;
    std::vector<fs::path> roots;
};

inline constexpr const char *kOfficialLabel = "Официальный лаунчер";
inline constexpr const char *kFolderLabel = "Папка";
// Metadata files are a few kilobytes; anything past this is not one.
inline constexpr size_t kMaxMetadataBytes = 16u << 20;

// `path` is `root` or lies below it, compared component by component (both resolved or both as
// named).
bool at_or_below(const fs::path &path, const fs::path &root);

// Where an instance's own links may lead when it is offered or brought in: strictly inside the
// other launcher's own data folder (the one that holds the instance), inside this launcher's game
// folder, or inside the home folder but outside its hidden folders. The instance itself and every
// folder above it are out, and so is everything else (`/`, `~/.ssh`).
class LinkBound {
  public:
    // `instance`: an absolute path of the instance's game folder, as it was found or picked.
    explicit LinkBound(const fs::path &instance);
    // `target`: a resolved absolute path.
    bool allows(const fs::path &target) const;
    // The bound as the folder facility asks it.
    platform::LinkTargets targets() const;

  private:
    std::vector<fs::path> within_; // resolved: the launcher's data folder, our game folder
    fs::path home_;                // resolved; empty when unknown
    std::vector<fs::path> above_;  // the instance as named and as resolved
};

// .minecraftx, CurseForge, Prism Launcher, Modrinth App, ATLauncher, in this order.
std::vector<LauncherSource> launcher_sources();
// Every instance found (launcher instances, then the official launcher's profiles), each marked
// `ported` when a custom pack was imported from its game folder. Never fails.
Json scan_launchers();

// The instance in `folder` as the launcher of `label` describes it, without `launcher` and
// `mods`; nothing for an unknown label or missing or unusable metadata.
std::optional<Json> read_instance(std::string_view label, const fs::path &folder);
// Adds `launcher` and `mods` (jars directly in gameDir/mods).
Json finish_instance(Json instance, std::string_view label);
// Regular files of folder/mods whose extension is "jar" in any case, sorted by name.
std::vector<fs::path> list_mod_jars(const fs::path &folder);

Json loader_spec(std::string_view type, const Json &version);
Json vanilla_loader();
std::optional<Json> parse_loader_id(std::string_view text);
// The JSON document in `file`: nothing when missing, not a regular file, too big or invalid.
std::optional<Json> read_json_file(const fs::path &file);
// A version read from a foreign file when it is one safe file name (it becomes a folder name and
// a URL part later); "" otherwise.
std::string safe_version(std::string_view text);
// The canonical absolute path as the text imports are remembered by; "" when unresolvable.
std::string ported_key(const fs::path &path);

} // namespace porting
