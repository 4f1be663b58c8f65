#include "sources/commands.h"

#include "api/text.h"
#include "sources/pack_list.h"
#include "sources/search.h"
#include "sources/versions.h"

namespace sources {

CommandResult cmd_packs_list(const util::Json &) {
    return load_pack_list(true);
}

CommandResult cmd_packs_search(const util::Json &arg) {
    return search_packs(arg);
}

CommandResult cmd_mc_versions(const util::Json &) {
    return list_minecraft_versions();
}

CommandResult cmd_loader_version(const util::Json &arg) {
    auto version = pick_loader_version(api::string_or_empty(util::member(arg, "loader")),
                                       api::string_or_empty(util::member(arg, "mc")));
    if (!version)
        return util::err(version.error());
    return util::Json(*version);
}

} // namespace sources
