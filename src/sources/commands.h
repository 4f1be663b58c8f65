#pragma once
// Page commands of the pack sources: packs:list, packs:search, packs:create, packs:import,
// meta:mcVersions, meta:loaderVersion.
#include "api_base/command.h"
#include "util/json.h"

namespace sources {

api::CommandResult cmd_packs_list(const util::Json &arg);
api::CommandResult cmd_packs_search(const util::Json &arg);
api::CommandResult cmd_packs_create(const util::Json &arg);
api::CommandResult cmd_packs_import(const util::Json &arg);
api::CommandResult cmd_mc_versions(const util::Json &arg);
api::CommandResult cmd_loader_version(const util::Json &arg);

} // namespace sources
