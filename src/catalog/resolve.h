#pragma once
// Finding the one file of a mod that fits a pack, on each catalogue, and "mods:install": the mod
// with every required dependency the pack lacks, recorded in `userMods`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/context.h"
#include "util/json.h"
#include "util/result.h"

namespace catalog {

struct Dependency {
    std::string source;
    Json id;
};

struct ResolvedMod {
    std::string name;
    std::string fileName;
    std::string url;
    std::optional<std::string> sha1;
    uint64_t size = 0;                    // as the catalogue states it; 0 when unknown
    std::vector<Dependency> dependencies; // required ones, in catalogue order
    std::optional<std::string> source;    // the catalogue that served a "zelto-dep"
};

// None when the mod cannot be looked up at all; a message when it has no fitting file or the
// catalogue fails.
util::Result<std::optional<ResolvedMod>> resolve_mod(std::string_view source, const Json &id,
                                                     const PackContext &context);
// The catalogue's version whose file is `file_name` (the one a record names), with its
// dependencies; none when the catalogue no longer offers that file for the pack.
util::Result<std::optional<ResolvedMod>> resolve_recorded_mod(std::string_view source,
                                                              const Json &id,
                                                              std::string_view file_name,
                                                              const PackContext &context);
std::vector<Dependency> required_modrinth_dependencies(const Json &version);
std::vector<Dependency> required_curseforge_dependencies(const Json &file);
// True when CurseForge file a comes before b: the more stable release type, then the later date.
bool compare_release_file_date(const Json &a, const Json &b);

// The first Modrinth version whose `version_type` is "release", else the first; none for none.
const Json *pick_modrinth_version(const Json &versions);
// The version's first file marked primary, else its first file; none when it has none.
const Json *pick_modrinth_file(const Json &version);

// {packId, source, id} -> {installed: [names], missing: n}. Events go out under `event_id`.
util::Result<Json> install_mod(const Json &args, const Json &event_id);

} // namespace catalog
