#pragma once
// The account commands of the page; each argument is the request's first argument.
#include "api_base/command.h"
#include "util/json.h"

namespace api {

// The answer of every account command: {"accounts": [summaries], "selected": id or null}.
util::Json list_accounts();

CommandResult cmd_auth_list(const util::Json &arg);
CommandResult cmd_auth_offline(const util::Json &arg);
CommandResult cmd_auth_select(const util::Json &arg);
CommandResult cmd_auth_remove(const util::Json &arg);
// Opens the sign-in window through the UI thread and waits for it without a time limit.
CommandResult cmd_auth_microsoft(const util::Json &arg);

} // namespace api
