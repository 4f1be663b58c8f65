#pragma once
// The account commands of the page; each argument is the request's first argument.
#include "api/command.h"
#include "util/json.h"

namespace auth {

CommandResult cmd_list(const util::Json &arg);
CommandResult cmd_offline(const util::Json &arg);
CommandResult cmd_select(const util::Json &arg);
CommandResult cmd_remove(const util::Json &arg);
// Opens the sign-in window through the UI thread and waits for it without a time limit.
CommandResult cmd_microsoft(const util::Json &arg);

} // namespace auth
