#pragma once
// The page's links to the desktop and reports on the machine: addresses and pack folders handed
// to the desktop's opener, the native pickers, desktop shortcuts to a pack, memory, hardware
// class and system description, and bug reports sent to the log-paste service.
#include <optional>
#include <string>
#include <string_view>

#include "api_base/command.h"
#include "util/json.h"

namespace api {

// "low", "medium" or "high" for the memory in GiB and the usable processors (nothing when
// unknown, which counts as low).
std::string hardware_profile(double ram_gb, std::optional<unsigned> threads);
// HardwareInfo {ramGb, threads, gpu, profile} of this machine.
util::Json hardware_info();
// "ОС: …\nПроцессор: … (… потоков)\nОЗУ: … ГБ, свободно … ГБ".
std::string system_info();
// The shortcut's name: the pack's name (or the id when no pack has it) without \ / : * ? " < > |
// and control characters; the id when nothing is left.
std::string shortcut_name(std::string_view pack_id, const std::optional<util::Json> &pack);
// The bug report's text: the pack line, the description cut to 4000 characters, then the system
// description and the pack's latest.log as the flags ask.
std::string bug_report_text(const util::Json &arg);

CommandResult cmd_open_external(const util::Json &arg);
CommandResult cmd_open_folder(const util::Json &arg);
CommandResult cmd_worlds_open(const util::Json &arg);
CommandResult cmd_shots_folder(const util::Json &arg);
CommandResult cmd_open_crash_reports(const util::Json &arg);
CommandResult cmd_pick_folder(const util::Json &arg);
CommandResult cmd_pick_file(const util::Json &arg);
CommandResult cmd_packs_shortcut(const util::Json &arg);
CommandResult cmd_sys_memory(const util::Json &arg);
CommandResult cmd_sys_hardware(const util::Json &arg);
CommandResult cmd_sys_info(const util::Json &arg);
CommandResult cmd_bug_report(const util::Json &arg);

} // namespace api
