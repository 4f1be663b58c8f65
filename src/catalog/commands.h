#pragma once
// Page commands of the mod catalogue: mods:search, mods:install, mods:all, mods:installed,
// mods:updates, mods:update, mods:remove, assets:search, assets:install. The dispatcher applies
// their busy rules before calling them.
#include "api_base/command.h"
#include "util/json.h"

namespace catalog {

api::CommandResult cmd_mods_search(const util::Json &arg);
api::CommandResult cmd_mods_install(const util::Json &arg);
api::CommandResult cmd_mods_all(const util::Json &arg);
api::CommandResult cmd_mods_installed(const util::Json &arg);
api::CommandResult cmd_mods_updates(const util::Json &arg);
api::CommandResult cmd_mods_update(const util::Json &arg);
api::CommandResult cmd_mods_remove(const util::Json &arg);
api::CommandResult cmd_assets_search(const util::Json &arg);
api::CommandResult cmd_assets_install(const util::Json &arg);

} // namespace catalog
