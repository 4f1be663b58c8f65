#pragma once
// The account commands of the page; each argument is the request's first argument.
#include "api_base/command.h"
#include "util/json.h"

namespace auth {

api::CommandResult cmd_list(const util::Json &arg);
api::CommandResult cmd_offline(const util::Json &arg);
api::CommandResult cmd_select(const util::Json &arg);
api::CommandResult cmd_remove(const util::Json &arg);
// Opens the sign-in window through the UI thread and waits for it without a time limit.
api::CommandResult cmd_microsoft(const util::Json &arg);

} // namespace auth
