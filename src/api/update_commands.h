#pragma once
// The update commands of the page; the page follows the state through the "update" event.
#include "api_base/command.h"
#include "update/update.h"
#include "util/json.h"

namespace api {

// {status, current, version, percent, error}, in this order.
util::Json update_state_json();
// Starts a check thread unless a check or a download runs or an installer is ready.
void start_update_check();
// Starts a download thread for the known release; nothing without one, while a download runs
// or once an installer is ready.
void start_update_download();
// Thread bodies.
void check_for_update();
void download_update(update::UpdateRelease release);

CommandResult cmd_update_state(const util::Json &arg);
CommandResult cmd_update_check(const util::Json &arg);
CommandResult cmd_update_download(const util::Json &arg);
// Err, or no answer at all: after a started installer the process ends with exit code 0.
CommandResult cmd_update_install(const util::Json &arg);

} // namespace api
