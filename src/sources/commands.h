#pragma once
// Page commands of the pack sources: packs:list, packs:search, meta:mcVersions,
// meta:loaderVersion.
#include "api/command.h"
#include "util/json.h"

namespace sources {

CommandResult cmd_packs_list(const util::Json &arg);
CommandResult cmd_packs_search(const util::Json &arg);
CommandResult cmd_mc_versions(const util::Json &arg);
CommandResult cmd_loader_version(const util::Json &arg);

} // namespace sources
