/*
 * Connects the page's catalogue commands to the functions that do the work, handing back each
 * result as a CommandResult. The commands add no checks of their own, so validation rests with the
 * functions they call. Search, install, update and removal pass the JSON argument on whole, while
 * the three listing commands reduce it to a text first.
 */
#include "catalog/commands.h"

#include "api_base/text.h"
#include "catalog/assets.h"
#include "catalog/installed.h"
#include "catalog/resolve.h"
#include "catalog/search.h"

namespace catalog {

api::CommandResult cmd_mods_search(const util::Json &arg) {
    return search_mods(arg);
}

// The events of an install or update carry the chosen mod's id, so the page shows them in its row.
api::CommandResult cmd_mods_install(const util::Json &arg) {
    return install_mod(arg, util::member(arg, "id"));
}

api::CommandResult cmd_mods_all(const util::Json &arg) {
    // The argument itself becomes the text here; no member is looked up in it.
    return list_mod_files(api::string_or_empty(arg));
}

api::CommandResult cmd_mods_installed(const util::Json &arg) {
    return list_installed_mods(api::string_or_empty(arg));
}

api::CommandResult cmd_mods_updates(const util::Json &arg) {
    return list_mod_updates(api::string_or_empty(arg));
}

api::CommandResult cmd_mods_update(const util::Json &arg) {
    return update_mod(arg, util::member(arg, "id"));
}

api::CommandResult cmd_mods_remove(const util::Json &arg) {
    return remove_mod(arg);
}

api::CommandResult cmd_assets_search(const util::Json &arg) {
    return search_assets(arg);
}

api::CommandResult cmd_assets_install(const util::Json &arg) {
    return install_asset(arg);
}

} // namespace catalog
