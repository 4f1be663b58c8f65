#pragma once
// Page commands of the store: settings:get, settings:set, packSettings:get, packSettings:set.
#include "api_base/command.h"
#include "util/json.h"

namespace api {

CommandResult cmd_settings_get(const util::Json &arg);
CommandResult cmd_settings_set(const util::Json &arg);
CommandResult cmd_pack_settings_get(const util::Json &arg);
CommandResult cmd_pack_settings_set(const util::Json &arg);

} // namespace api
