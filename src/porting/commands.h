#pragma once
// Page commands of the import and export: port:scan, port:inspect, port:import, port:archive
// and packs:export. The dialogs they show run on the UI thread; these wait for the answer.
#include "api_base/command.h"
#include "util/json.h"

namespace porting {

api::CommandResult cmd_port_scan(const util::Json &arg);
api::CommandResult cmd_port_inspect(const util::Json &arg);
api::CommandResult cmd_port_import(const util::Json &arg);
api::CommandResult cmd_port_archive(const util::Json &arg);
api::CommandResult cmd_packs_export(const util::Json &arg);

} // namespace porting
