#pragma once
// The mods of a pack's mods folder and the player's records of them: the list with owners,
// update checks and updates, switching on and off, removal.
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace catalog {

// "mods:all": every ".jar" of the mods folder (switched off or not) with its owner.
util::Json list_mod_files(std::string_view pack_id);
// "mods:installed": the pack's records in stored order.
util::Json list_installed_mods(std::string_view pack_id);
// "mods:updates": {source, id, name, from, to} for each record the catalogue offers anew.
util::Result<util::Json> list_mod_updates(std::string_view pack_id);
// "mods:update" {packId, source, id}: the mod's own file only, kept switched off when it was.
util::Result<util::Json> update_mod(const util::Json &args, const util::Json &event_id);
// "mods:toggle" {packId, fileName, enabled}: renames between the name and "<name>.disabled".
util::Result<util::Json> set_mod_enabled(const util::Json &args);
// "mods:remove" {packId, source, id}: the recorded mod's files and record.
util::Json remove_mod(const util::Json &args);

// The list entry of one name of the mods folder; null when it is not a mod file.
util::Json describe_mod_file(const std::string &name, const util::Json &pack_files,
                             const util::Json &records);
// True when entry a comes before b: by lower-cased `name`, byte by byte.
bool compare_name(const util::Json &a, const util::Json &b);
std::string disabled_path(std::string_view name);

} // namespace catalog
