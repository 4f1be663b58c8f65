/*
 * Adapts page commands to the pack source functions: arguments are pulled out of the JSON, the
 * work is done elsewhere, and a failed result is passed on while a plain string is wrapped as
 * JSON. No state is kept here.
 */
#include "sources/commands.h"

#include "api_base/text.h"
#include "sources/custom_packs.h"
#include "sources/pack_list.h"
#include "sources/search.h"
#include "sources/versions.h"

namespace sources {

api::CommandResult cmd_packs_list(const util::Json &) {
    return load_pack_list(true);
}

api::CommandResult cmd_packs_search(const util::Json &arg) {
    return search_packs(arg);
}

api::CommandResult cmd_packs_create(const util::Json &arg) {
    auto id = create_custom_pack(arg);
    if (!id)
        return util::propagate(id);
    return util::Json(*id);
}

// The id goes on as raw JSON because import_online_pack makes the text and checks it.
api::CommandResult cmd_packs_import(const util::Json &arg) {
    // A source that is not a string counts as "".
    auto id = import_online_pack(api::string_or_empty(util::member(arg, "source")),
                                 util::member(arg, "id"));
    if (!id)
        return util::propagate(id);
    return util::Json(*id);
}

api::CommandResult cmd_mc_versions(const util::Json &) {
    return list_minecraft_versions();
}

// A loader or mc that is not a string becomes "" too.
api::CommandResult cmd_loader_version(const util::Json &arg) {
    auto version = pick_loader_version(api::string_or_empty(util::member(arg, "loader")),
                                       api::string_or_empty(util::member(arg, "mc")));
    if (!version)
        return util::propagate(version);
    return util::Json(*version);
}

} // namespace sources
