#pragma once
// The page commands that install, check, repair, start and remove a pack, and the pack's stored
// install state and optional choices.
#include <string>

#include "api_base/command.h"
#include "util/json.h"

namespace api {

// The version to install: the argument when a non-empty string, else the pack's first version,
// else "" (custom packs take that; other sources refuse it).
std::string choose_version(const util::Json &pack, const util::Json &version);

// "packs:play": from the pack list to a running game. Null once the game process has started;
// the busy flag then stays set until the game has ended.
CommandResult play_pack(const util::Json &arg);

CommandResult cmd_packs_check(const util::Json &arg);
CommandResult cmd_packs_repair(const util::Json &arg);
CommandResult cmd_packs_state(const util::Json &arg);
CommandResult cmd_packs_optional(const util::Json &arg);
CommandResult cmd_packs_set_optional(const util::Json &arg);
CommandResult cmd_packs_remove(const util::Json &arg);
CommandResult cmd_packs_play(const util::Json &arg);

} // namespace api
